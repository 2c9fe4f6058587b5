#pragma once
// The widget kit: image button, invisible touch button, on/off switch, masked vertical scroll view
// and single-line text field. Widgets are display objects; their handlers run on the event thread
// and may remove the widget itself.
#include "platform/core/Display.h"

#include <functional>
#include <string>

namespace platform {

struct ButtonEvent {
    Phase phase;
    Ref target;
    std::string id;
    Vec2 pos;
};
using ButtonHandler = std::function<void(const ButtonEvent&)>;

struct ButtonOptions {
    std::string id;
    std::string defaultFile;     // asset path
    std::string overFile;        // shown while pressed (optional)
    float width = 0, height = 0; // 0: the picture's own size
    // Report "ended" wherever the finger lifts, instead of "cancelled" outside the button (zones
    // that are held).
    bool endOutside = false;
    ButtonHandler onEvent;
};

// An image button: an Image whose touches are turned into press phases.
Handle<Image> newButton(const Handle<Group>& parent, ButtonOptions opt);

// A button of the given size that draws nothing but takes touches (a rect at alpha 0).
Handle<RectShape> newTouchButton(const Handle<Group>& parent, float x, float y, float w, float h,
                                 ButtonOptions opt);

struct SwitchEvent {
    Phase phase; // Began when pressed, Ended when released
    bool isOn;
    Ref target;
};

// A switch's pictures (asset paths): its track when on and when off, shown at width x height
// content units, and the round knob, shown height x height over the track's right end cap when
// on and its left one when off.
struct SwitchLook {
    std::string onTrack, offTrack, knob;
    float width = 0, height = 0;
};

class Switch : public Group {
  public:
    bool isOn() const { return on_; }
    // Changes the state without an event; the knob goes straight to its end.
    void setState(bool on);
    std::function<void(const SwitchEvent&)> onPress, onRelease;
    // How long the knob takes to slide across when a tap turns the switch.
    static constexpr double SLIDE_MS = 120;

  private:
    friend Handle<Switch> newSwitch(const Handle<Group>&, const std::string&, float, float, bool,
                                    const SwitchLook&);
    void refresh(bool slide);
    float knobX() const;
    bool on_ = false;
    float travel_ = 0; // from the middle to either end cap's centre
    SwitchLook look_;
    std::string onFile_, offFile_; // the files the tracks' asset paths resolve to
    Handle<Image> track_, knob_;
};

// Centred at (x, y).
Handle<Switch> newSwitch(const Handle<Group>& parent, const std::string& id, float x, float y, bool initialOn,
                         const SwitchLook& look);

// A vertical scroll view: children inserted into content() are clipped to width x height. A drag
// moves the content with the finger, a release while moving flings it on, slowing down, and the
// mouse wheel steps it; it never moves sideways and stops at its top and bottom edges. Every call
// may be made during dispatch.
class ScrollView : public Group {
  public:
    Handle<Group> content() const { return content_; }
    float viewWidth() const { return w_; }
    float viewHeight() const { return h_; }
    // Content offset: 0 at the top, negative when scrolled down.
    float scrollY() const;
    // Moves the content at once (clamped to the ends) and stops a fling.
    void scrollToY(float y);
    void scrollToTop() { scrollToY(0); }
    float minScrollY() const;
    // Wheel notches: positive scrolls towards the top, as SDL reports a wheel turned away.
    void wheel(float notches);
    // Speed of a fling in content units per ms (0 when still).
    float flingSpeed() const { return velocity_; }

    static constexpr float WHEEL_STEP = 40;      // content units per notch
    static constexpr float FLING_MIN = 0.05f;    // units/ms below which a release does not fling
    static constexpr float FLING_DECAY = 0.995f; // speed kept per ms of a fling (about 1/e in 200 ms)

  private:
    friend Handle<ScrollView> newScrollView(const Handle<Group>&, float, float, float, float,
                                            const std::string&, float);
    void setY(float y);
    void flingStep(double dtMs);
    Handle<Group> content_;
    Handle<RectShape> pad_;
    float w_ = 0, h_ = 0;
    float dragStartY_ = 0, contentStartY_ = 0;
    // The last two drag samples (content offset and time), for the release speed.
    float sampleY_[2] = {0, 0};
    double sampleT_[2] = {0, 0};
    float velocity_ = 0;
};

// Placed by its top-left corner at (left, top), clipped to its rectangle. With a mask (an asset
// path, drawn at maskScale content units per pixel and centred on the view), what it shows is
// faded by the mask's brightness too, as Group::mask says.
Handle<ScrollView> newScrollView(const Handle<Group>& parent, float left, float top, float width,
                                 float height, const std::string& maskFile = "", float maskScale = 1);

// Sends wheel notches to the scroll view under the point, if the topmost object that takes touches
// there belongs to one (an overlay above it takes the wheel too). Returns whether one scrolled.
bool wheelAt(Vec2 pos, float notches);

struct EditEvent {
    enum class Type { Began, Editing, Submitted, Ended } type;
    std::string text;
    Ref target;
};
const char* editEventName(EditEvent::Type t);

// A single-line text field. Tapping it takes the keyboard focus; the submit key sends Submitted.
class TextField : public DisplayObject {
  public:
    TextField() : DisplayObject(Kind::Field) {}
    const std::string& text() const { return text_; }
    void setText(std::string t); // no event
    bool numeric = false;        // numeric keyboard: keys other than digits are ignored
    std::string placeholder;
    std::string font;
    float fontSize = 14;
    std::function<void(const EditEvent&)> onEdit;
    bool focused() const;
    uint64_t version() const { return version_; }

    // Keyboard input while focused (window backend and driver).
    void typeText(const std::string& utf8);
    // Replaces the whole text as the user would by editing it (Editing event).
    void edit(std::string text);
    void backspace();
    void submit();

  private:
    friend void setKeyboardFocus(Ref field);
    void emit(EditEvent::Type t);
    std::string text_;
    uint64_t version_ = 1;
};

Handle<TextField> newTextField(const Handle<Group>& parent, float x, float y, float w, float h);

// Gives the keyboard focus to a text field (Began), or removes it with an empty ref (Ended).
void setKeyboardFocus(Ref field);

} // namespace platform
