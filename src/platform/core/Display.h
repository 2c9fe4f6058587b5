#pragma once
// The display tree: groups own their children; insertion order is drawing order.
// All coordinates are content units, origin top left, y down, rotation in degrees clockwise.
#include "platform/core/Handle.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
};

struct Vec2 {
    float x = 0, y = 0;
};

struct Rect2 {
    float x = 0, y = 0, w = 0, h = 0; // top-left and size
    bool contains(Vec2 p) const { return p.x >= x && p.x <= x + w && p.y >= y && p.y <= y + h; }
    bool empty() const { return w <= 0 || h <= 0; }
};

// 2D affine transform: [a c tx; b d ty].
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    Affine operator*(const Affine& o) const; // this after o
    std::optional<Affine> inverse() const;
    static Affine make(float x, float y, float rotationDeg, float sx, float sy);
};

enum class Phase { Began, Moved, Ended, Cancelled };
const char* phaseName(Phase p);

struct TouchEvent {
    Phase phase = Phase::Began;
    int id = 0; // touch number (multitouch)
    Vec2 pos;   // content units
    Vec2 start; // where this touch began
    Ref target; // the object receiving the event
};

struct TapEvent {
    Vec2 pos;
    int numTaps = 1;
    Ref target;
};

// Return true to consume the event (objects below do not see it).
using TouchHandler = std::function<bool(const TouchEvent&)>;
using TapHandler = std::function<bool(const TapEvent&)>;

enum class Kind { Group, Image, Rect, Text, Field };
const char* kindName(Kind k);

class Group;

class DisplayObject {
  public:
    explicit DisplayObject(Kind kind) : kind_(kind) {}
    virtual ~DisplayObject();
    DisplayObject(const DisplayObject&) = delete;
    DisplayObject& operator=(const DisplayObject&) = delete;

    Kind kind() const { return kind_; }
    Ref ref() const { return ref_; }
    Group* parent() const { return parent_; }
    bool gone() const { return gone_; }

    std::string id;
    float x = 0, y = 0;
    float xScale = 1, yScale = 1;
    float rotation = 0;
    float alpha = 1;
    bool isVisible = true;
    // Receives hits even when its alpha is 0 (an invisible touch zone); never when not visible.
    bool isHitTestable = false;
    float anchorX = 0.5f, anchorY = 0.5f; // ignored by groups
    Color fill;                           // colour of a rect or text; tint of an image

    TouchHandler onTouch;
    TapHandler onTap;

    // Unscaled size of the object's own content, content units.
    virtual float width() const { return width_; }
    virtual float height() const { return height_; }
    void setSize(float w, float h) { width_ = w, height_ = h; }

    void setPosition(float nx, float ny) { x = nx, y = ny; }
    void setScale(float sx, float sy) { xScale = sx, yScale = sy; }
    void setFillColor(float r, float g, float b, float a = 1) { fill = {r, g, b, a}; }

    // Bounds of the content in its own coordinates (before its transform); groups: their children.
    virtual Rect2 localBounds() const;
    Affine localTransform() const;
    Affine worldTransform() const;
    // Shown: this and every ancestor visible, not removed, attached to the stage.
    bool isShown() const;
    float effectiveAlpha() const;
    float worldRotation() const;
    Vec2 worldScale() const;
    // Axis-aligned bounds on the content area.
    Rect2 contentBounds() const;
    Vec2 contentCenter() const;
    Vec2 toLocal(Vec2 contentPoint) const;

    // Blocks every touch and tap that reaches it (touch blockers, modal layers).
    void blockTouches();

  protected:
    float width_ = 0, height_ = 0;

  private:
    friend class Group;
    friend class Stage;
    Kind kind_;
    Ref ref_;
    Group* parent_ = nullptr;
    bool gone_ = false;
};

class Group : public DisplayObject {
  public:
    Group() : DisplayObject(Kind::Group) {}
    ~Group() override;

    // Moves an object (from wherever it is) to the top of this group.
    void insert(const Handle<DisplayObject>& child);
    // Moves it to position index (0 = bottom).
    void insertAt(size_t index, const Handle<DisplayObject>& child);
    size_t numChildren() const;
    // Children in drawing order, skipping removed ones.
    std::vector<DisplayObject*> children() const;
    const std::vector<std::unique_ptr<DisplayObject>>& rawChildren() const { return children_; }
    Rect2 localBounds() const override;
    float width() const override { return localBounds().w; }
    float height() const override { return localBounds().h; }

    // Clip rectangle in this group's own coordinates (scroll views); children outside it are
    // neither drawn nor hit.
    std::optional<Rect2> clip;
    // A picture laid over the clip, centred on it, whose brightness says how much of what the
    // group draws there shows: white all, black none (and none beyond the picture). Only with a
    // clip; it changes what is drawn, not what is hit.
    struct Mask {
        std::string file;            // the picture file itself
        float width = 0, height = 0; // its size in the group's units
    };
    std::optional<Mask> mask;

  private:
    friend class Stage;
    std::unique_ptr<DisplayObject> take(DisplayObject* child);
    std::vector<std::unique_ptr<DisplayObject>> children_;
};

class Image : public DisplayObject {
  public:
    Image() : DisplayObject(Kind::Image) {}
    std::string path;     // the asset path as the code names it
    std::string filePath; // the file actually loaded (variant or local file); empty when missing
};

class RectShape : public DisplayObject {
  public:
    RectShape() : DisplayObject(Kind::Rect) {}
    Color stroke{0, 0, 0, 0};
    float strokeWidth = 0;
    float cornerRadius = 0;
};

enum class TextAlign { Left, Center, Right };

class Text : public DisplayObject {
  public:
    Text() : DisplayObject(Kind::Text) {}
    const std::string& text() const { return text_; }
    void setText(std::string t);
    const std::string& font() const { return font_; }
    float fontSize() const { return fontSize_; }
    void setFont(std::string face, float size);
    TextAlign align = TextAlign::Left; // alignment of lines inside a wrapped box
    float wrapWidth = 0;               // 0: one line per "\n", no wrapping
    bool embossed = false;
    // A dark rim this many content units wide round the glyphs (0: none), so the text stays
    // legible over a busy picture. Part of the text's picture: setting it renders it again.
    float outline() const { return outline_; }
    void setOutline(float width);

    float width() const override;
    float height() const override;
    // Bumped whenever the rendered picture must change.
    uint64_t version() const { return version_; }

  private:
    void measure() const;
    std::string text_, font_;
    float fontSize_ = 14;
    float outline_ = 0;
    uint64_t version_ = 1;
    mutable uint64_t measured_ = 0;
    mutable float mw_ = 0, mh_ = 0;
    mutable float measuredWrap_ = 0;
    mutable TextAlign measuredAlign_ = TextAlign::Left;
    mutable bool measuredEmbossed_ = false;
};

// Measures text in content units; installed by the font system.
using TextMeasurer = std::function<Vec2(const Text&)>;
void setTextMeasurer(TextMeasurer m);

// The root of the tree and its fixed layers: scenes at the bottom, then short-lived overlays
// (touch blockers), then alerts on top.
class Stage {
  public:
    Stage();
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    Group& root() { return *root_; }
    Handle<Group> rootHandle() const { return Handle<Group>(root_->ref()); }
    Handle<Group> scenesLayer() const { return scenes_; }
    Handle<Group> overlayLayer() const { return overlay_; }
    Handle<Group> alertLayer() const { return alerts_; }
    // Where objects are created when no parent is given.
    Handle<Group> defaultParent() const { return overlay_; }

    float width = 320, height = 480; // the content area
    Color background{0, 0, 0, 1};    // what shows where nothing is drawn

    template <class T> Handle<T> create(const Handle<Group>& parent) {
        auto obj = std::make_unique<T>();
        T* raw = obj.get();
        adopt(std::move(obj), parent);
        return Handle<T>(raw->ref());
    }

    // Marks the object and its subtree gone at once; memory is freed by flush(). Idempotent.
    void remove(const Handle<DisplayObject>& obj);
    // Frees what remove() marked. Called by the loop between events.
    void flush();
    bool hasPending() const { return !pending_.empty(); }

    // Shown objects with a handler of the given type under the point, topmost first.
    std::vector<Ref> hitTest(Vec2 p, bool forTap) const;

    // Visits every object bottom to top; the visitor returns false to skip a subtree.
    void walk(const std::function<bool(DisplayObject&)>& visit) const;

  private:
    void adopt(std::unique_ptr<DisplayObject> obj, const Handle<Group>& parent);
    void hitTestGroup(const Group& g, Vec2 p, bool forTap, std::vector<Ref>& out) const;
    std::unique_ptr<Group> root_;
    Handle<Group> scenes_, overlay_, alerts_;
    std::vector<DisplayObject*> pending_;
};

} // namespace platform
