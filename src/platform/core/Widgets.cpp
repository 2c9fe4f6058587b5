/*
 * Builds the interactive controls (buttons, switch, scroll view, text field) out of display
 * objects and touch handlers. The press-driven controls share one pattern: the touch that begins
 * on a control is remembered by its id and given the focus, other touches are turned away, and the
 * end of that touch clears both. Handlers hold refs or handles and resolve them at each event,
 * because the object may be gone by then. User callbacks are copied before they are called, so
 * they may replace themselves or remove the control.
 */
#include "platform/core/Widgets.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/render/Assets.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace platform {

namespace {

// The point is converted to the object's own coordinates first, so the test follows its position
// and scale.
bool inside(const DisplayObject& o, Vec2 p) {
    return o.localBounds().contains(o.toLocal(p));
}

// Press phases from raw touches: the touch that began on the button owns it until it ends.
struct PressState {
    Ref self;
    ButtonOptions opt;
    std::string defaultPath, overPath; // files for an image button
    // The id of the touch that holds the button, or -1 when it is free.
    int touchId = -1;
};

// Does nothing for a button without an over picture, which includes the touch buttons made on a
// plain rectangle.
void showOver(PressState& s, bool over) {
    if (s.overPath.empty()) return;
    if (auto* img = dynamic_cast<Image*>(ObjectRegistry::instance().resolve(s.self)))
        img->filePath = over ? s.overPath : s.defaultPath;
}

// The state sits behind a shared pointer, so copies of the returned handler agree on which touch
// holds the button.
TouchHandler pressHandler(std::shared_ptr<PressState> s) {
    return [s](const TouchEvent& ev) {
        DisplayObject* obj = ObjectRegistry::instance().resolve(s->self);
        if (!obj) return true;
        if (ev.phase == Phase::Began) {
            if (s->touchId >= 0) return true; // a second finger on a held button
            s->touchId = ev.id;
            rt().setFocus(s->self, ev.id);
            showOver(*s, true);
        } else if (ev.id != s->touchId) {
            return false;
        }
        // A copy, because a lift outside the button is reported as Cancelled unless endOutside is
        // set.
        Phase phase = ev.phase;
        bool in = inside(*obj, ev.pos);
        if (phase == Phase::Moved) showOver(*s, in);
        if (phase == Phase::Ended || phase == Phase::Cancelled) {
            // The button is freed before onEvent runs, so the handler already finds it ready for a
            // new press.
            s->touchId = -1;
            rt().setFocus({}, ev.id);
            showOver(*s, false);
            if (phase == Phase::Ended && !in && !s->opt.endOutside) phase = Phase::Cancelled;
        }
        if (s->opt.onEvent) {
            ButtonHandler h = s->opt.onEvent; // the handler may remove the button
            h(ButtonEvent{phase, s->self, s->opt.id, ev.pos});
        }
        return true;
    };
}

} // namespace

Handle<Image> newButton(const Handle<Group>& parent, ButtonOptions opt) {
    // A size counts only when both sides are positive; with 80 by 0 the image is created without
    // one.
    Handle<Image> img = (opt.width > 0 && opt.height > 0)
                            ? newImageRect(parent, opt.defaultFile, opt.width, opt.height)
                            : newImage(parent, opt.defaultFile);
    img->id = opt.id;
    auto s = std::make_shared<PressState>();
    s->self = img.ref();
    s->defaultPath = img->filePath;
    if (!opt.overFile.empty()) {
        ImageInfo over = rt().assets().info(rt().assets().pathOf(opt.overFile));
        s->overPath = over.file;
    }
    // Moved last, since the id and both file names are read from opt above.
    s->opt = std::move(opt);
    img->onTouch = pressHandler(s);
    return img;
}

Handle<RectShape> newTouchButton(const Handle<Group>& parent, float x, float y, float w, float h,
                                 ButtonOptions opt) {
    auto r = newRect(parent, x, y, w, h);
    r->id = opt.id;
    // The rectangle is not seen but still takes touches, because isHitTestable is set as well.
    r->alpha = 0;
    r->isHitTestable = true;
    auto s = std::make_shared<PressState>();
    s->self = r.ref();
    s->opt = std::move(opt);
    r->onTouch = pressHandler(s);
    return r;
}

// ---------- switch ----------

void Switch::setState(bool on) {
    // Sets the state from code: the knob jumps without a slide, and neither onPress nor onRelease
    // is called.
    on_ = on;
    refresh(false);
}

float Switch::knobX() const {
    return on_ ? travel_ : -travel_;
}

void Switch::refresh(bool slide) {
    if (Image* t = track_.get()) {
        t->path = on_ ? look_.onTrack : look_.offTrack;
        t->filePath = on_ ? onFile_ : offFile_;
    }
    Image* k = knob_.get();
    if (!k) return;
    // A slide still under way would overwrite x at the next tween update, so it is ended before
    // the knob gets a new place.
    rt().tweens().cancelAll(knob_.ref());
    if (slide)
        rt().tween(knob_, {.time = SLIDE_MS, .x = knobX()});
    else
        k->x = knobX();
}

Handle<Switch> newSwitch(const Handle<Group>& parent, const std::string& id, float x, float y, bool initialOn,
                         const SwitchLook& look) {
    auto sw = rt().stage().create<Switch>(parent ? parent : rt().stage().defaultParent());
    sw->id = id;
    sw->setPosition(x, y);
    sw->look_ = look;
    sw->track_ = newImageRect(sw, look.offTrack, look.width, look.height);
    sw->offFile_ = sw->track_->filePath;
    sw->onFile_ = rt().assets().variantOf(look.onTrack);
    // An unusable on picture leaves the name empty instead of naming a file that cannot be shown.
    if (!rt().assets().info(sw->onFile_).ok()) sw->onFile_.clear();
    sw->knob_ = newImageRect(sw, look.knob, look.height, look.height);
    // The knob is a square as high as the track and moves around the centre: width 80 and height
    // 30 give 25, so x is -25 or 25. A track higher than wide gives 0, and the knob stays still.
    sw->travel_ = std::max(0.f, (look.width - look.height) / 2);
    sw->on_ = initialOn;
    sw->refresh(false);
    Handle<Switch> self = sw;
    auto touchId = std::make_shared<int>(-1);
    // onPress reports the state before any change. The switch flips only when its touch is lifted
    // inside; onRelease then carries the resulting state. A cancelled touch also reaches onRelease
    // as Ended, with the state unchanged.
    sw->onTouch = [self, touchId](const TouchEvent& ev) {
        Switch* s = self.get();
        if (!s) return true;
        if (ev.phase == Phase::Began) {
            if (*touchId >= 0) return true;
            *touchId = ev.id;
            rt().setFocus(self.ref(), ev.id);
            if (auto h = s->onPress) h(SwitchEvent{Phase::Began, s->on_, self.ref()});
            return true;
        }
        if (ev.id != *touchId) return false;
        if (ev.phase == Phase::Ended || ev.phase == Phase::Cancelled) {
            *touchId = -1;
            rt().setFocus({}, ev.id);
            if (ev.phase == Phase::Ended && inside(*s, ev.pos)) {
                s->on_ = !s->on_;
                s->refresh(true);
            }
            if (auto h = s->onRelease) h(SwitchEvent{Phase::Ended, s->on_, self.ref()});
        }
        return true;
    };
    return sw;
}

// ---------- scroll view ----------

float ScrollView::scrollY() const {
    // The offset is the content's own y: 0 shows the top, and negative values show what lies
    // further down.
    return content_ ? content_->y : 0;
}

float ScrollView::minScrollY() const {
    Group* c = content_.get();
    if (!c) return 0;
    Rect2 b = c->localBounds();
    float bottom = b.y + b.h;
    // A view 300 high with content down to 1000 can scroll to -700. Content that ends at 200 gives
    // 0, so it cannot scroll; the cap at 0 also keeps the bounds of the clamp in setY in order.
    return std::min(0.f, h_ - bottom);
}

void ScrollView::setY(float y) {
    if (Group* c = content_.get()) {
        c->y = std::clamp(y, minScrollY(), 0.f);
        c->x = 0; // only ever vertical
    }
}

void ScrollView::scrollToY(float y) {
    // A jump ends any fling, which would otherwise carry on from the new place at the next frame.
    velocity_ = 0;
    setY(y);
}

void ScrollView::wheel(float notches) {
    scrollToY(scrollY() + notches * WHEEL_STEP);
}

void ScrollView::flingStep(double dtMs) {
    if (velocity_ == 0 || dtMs <= 0) return;
    const float before = scrollY();
    // Exact integral of a speed that decays by FLING_DECAY per ms over this frame.
    const double keep = std::pow(double(FLING_DECAY), dtMs);
    // Velocity is in units per ms. Because this is the integral, two steps of 8 ms cover the same
    // distance as one of 16 ms, apart from rounding, and a fling does not depend on the frame
    // rate.
    const double dist = velocity_ * (1 - keep) / -std::log(double(FLING_DECAY));
    setY(before + float(dist));
    velocity_ = float(velocity_ * keep);
    // At an end, or slow enough to be still.
    if (scrollY() == before || std::fabs(velocity_) < 0.01f) velocity_ = 0;
}

Handle<ScrollView> newScrollView(const Handle<Group>& parent, float left, float top, float width,
                                 float height, const std::string& maskFile, float maskScale) {
    auto sv = rt().stage().create<ScrollView>(parent ? parent : rt().stage().defaultParent());
    sv->setPosition(left, top);
    sv->w_ = width;
    sv->h_ = height;
    sv->clip = Rect2{0, 0, width, height};
    // Without its mask picture the view still shows its content, cut at its edges.
    if (!maskFile.empty()) {
        const ImageInfo mask = rt().assets().info(rt().assets().pathOf(maskFile));
        if (mask.ok())
            sv->mask = Group::Mask{mask.file, float(mask.pixelWidth) * maskScale,
                                   float(mask.pixelHeight) * maskScale};
    }
    // The pad under the content catches drags that no control in the content takes.
    sv->pad_ = newRect(sv, width / 2, height / 2, width, height);
    sv->pad_->alpha = 0;
    sv->pad_->isHitTestable = true;
    // Created after the pad so that it lies above it and its controls get touches first.
    sv->content_ = newGroup(sv);
    Handle<ScrollView> self = sv;
    // Owned by the view, and the handle is checked as well, so no step is made on a view that is
    // gone.
    rt().addFrameListener(Owner::of(sv), [self](double dt) {
        if (ScrollView* v = self.get()) v->flingStep(dt);
    });
    auto touchId = std::make_shared<int>(-1);
    sv->pad_->onTouch = [self, touchId](const TouchEvent& ev) {
        ScrollView* v = self.get();
        if (!v) return true;
        const double now = rt().now();
        if (ev.phase == Phase::Began) {
            if (*touchId >= 0) return true;
            *touchId = ev.id;
            rt().setFocus(v->pad_.ref(), ev.id);
            v->velocity_ = 0; // a finger on a flinging view holds it
            v->dragStartY_ = ev.pos.y;
            v->contentStartY_ = v->scrollY();
            // Both samples start equal, so a press without a move has a span of 0 and cannot start
            // a fling.
            v->sampleY_[0] = v->sampleY_[1] = v->scrollY();
            v->sampleT_[0] = v->sampleT_[1] = now;
            return true;
        }
        if (ev.id != *touchId) return false;
        // The view may be scaled; a drag is measured in the view's own units.
        Vec2 scale = v->worldScale();
        // At scale 2 a finger that travels 40 moves the content by 20; a scale of 0 counts as 1 to
        // avoid dividing by zero.
        float dy = (ev.pos.y - v->dragStartY_) / (scale.y == 0 ? 1 : scale.y);
        const float was = v->scrollY();
        // Measured from where the drag began rather than added up per event, so the clamping at an
        // end does not shift the content against the finger.
        v->setY(v->contentStartY_ + dy);
        // The release speed comes from the moves: a lift usually arrives a frame after the last
        // move, at the same place, and must not read as a stop.
        if (ev.phase == Phase::Moved && v->scrollY() != was && now > v->sampleT_[1]) {
            // The older sample is dropped and the last one takes its place, so the pair spans only
            // the latest stretch that moved the content.
            v->sampleY_[0] = v->sampleY_[1], v->sampleT_[0] = v->sampleT_[1];
            v->sampleY_[1] = v->scrollY(), v->sampleT_[1] = now;
        }
        if (ev.phase == Phase::Ended || ev.phase == Phase::Cancelled) {
            *touchId = -1;
            rt().setFocus({}, ev.id);
            // The speed of the last stretch of the drag, unless the finger rested before lifting.
            const double span = v->sampleT_[1] - v->sampleT_[0];
            // Samples of 200 at 1000 ms and 216 at 1016 ms give a speed of 1. A lift at 1050 keeps
            // it, while one at 1120 comes over 100 ms after the last sample and gives 0.
            const bool recent = now - v->sampleT_[1] < 100 && span > 0;
            const float speed = recent ? float((v->sampleY_[1] - v->sampleY_[0]) / span) : 0.f;
            v->velocity_ =
                ev.phase == Phase::Ended && std::fabs(speed) >= ScrollView::FLING_MIN ? speed : 0.f;
        }
        return true;
    };
    return sv;
}

// Climbs from the first hit through its parents, so of nested scroll views the inner one takes the
// wheel, even when it is already at its end. Returns false when no scroll view is found.
bool wheelAt(Vec2 pos, float notches) {
    std::vector<Ref> hits = rt().stage().hitTest(pos, false);
    if (hits.empty()) return false;
    for (DisplayObject* o = ObjectRegistry::instance().resolve(hits.front()); o; o = o->parent())
        if (auto* sv = dynamic_cast<ScrollView*>(o)) {
            sv->wheel(notches);
            return true;
        }
    return false;
}

// ---------- text field ----------

const char* editEventName(EditEvent::Type t) {
    switch (t) {
    case EditEvent::Type::Began:
        return "began";
    case EditEvent::Type::Editing:
        return "editing";
    case EditEvent::Type::Submitted:
        return "submitted";
    case EditEvent::Type::Ended:
        return "ended";
    }
    return "?";
}

void TextField::setText(std::string t) {
    // The version changes only when the text really differs. No edit event is sent from here; the
    // editing methods emit their own.
    if (t == text_) return;
    text_ = std::move(t);
    ++version_;
}

bool TextField::focused() const {
    // hasCurrent is asked first, so rt() is called only while there is a runtime.
    return Runtime::hasCurrent() && rt().keyboardFocus == ref();
}

void TextField::emit(EditEvent::Type t) {
    if (auto h = onEdit) h(EditEvent{t, text_, ref()});
}

void TextField::typeText(const std::string& utf8) {
    std::string add;
    // A numeric field keeps digits only: typing "1a2" adds "12". If nothing is left, neither the
    // text changes nor an event is sent.
    for (char c : utf8)
        if (!numeric || (c >= '0' && c <= '9')) add += c;
    if (add.empty()) return;
    setText(text_ + add);
    emit(EditEvent::Type::Editing);
}

// Replaces the whole text and sends Editing even when the new text equals the old.
void TextField::edit(std::string text) {
    setText(std::move(text));
    emit(EditEvent::Type::Editing);
}

void TextField::backspace() {
    if (text_.empty()) return;
    size_t n = text_.size() - 1;
    // Continuation bytes are stepped over to reach the lead byte: for "a" followed by the bytes C3
    // A9, n goes from 2 to 1 and "a" remains.
    while (n > 0 && (static_cast<unsigned char>(text_[n]) & 0xC0) == 0x80)
        --n; // whole UTF-8 character
    setText(text_.substr(0, n));
    emit(EditEvent::Type::Editing);
}

void TextField::submit() {
    emit(EditEvent::Type::Submitted);
}

Handle<TextField> newTextField(const Handle<Group>& parent, float x, float y, float w, float h) {
    auto f = rt().stage().create<TextField>(parent ? parent : rt().stage().defaultParent());
    f->setPosition(x, y);
    f->setSize(w, h);
    f->font = "sans-serif";
    // Height 40 gives a size of 24; height 10 would give 6 and is raised to 8.
    f->fontSize = std::max(8.f, h * 0.6f);
    Handle<TextField> self = f;
    f->onTouch = [self](const TouchEvent& ev) {
        TextField* tf = self.get();
        if (!tf) return true;
        if (ev.phase == Phase::Began) rt().setFocus(self.ref(), ev.id);
        // The keyboard moves here on a lift inside the field, so a press that is dragged off
        // leaves it where it was.
        if (ev.phase == Phase::Ended && inside(*tf, ev.pos)) setKeyboardFocus(self.ref());
        return true;
    };
    return f;
}

void setKeyboardFocus(Ref field) {
    Runtime& r = rt();
    if (r.keyboardFocus == field) return;
    // The focus changes before the old field sends Ended, so its handler already sees focused() as
    // false.
    Ref old = std::exchange(r.keyboardFocus, field);
    if (auto* o = dynamic_cast<TextField*>(ObjectRegistry::instance().resolve(old)))
        o->emit(EditEvent::Type::Ended);
    // Resolved only after Ended was sent, since that handler may have removed the new field.
    if (auto* n = dynamic_cast<TextField*>(ObjectRegistry::instance().resolve(field))) {
        n->emit(EditEvent::Type::Began);
    } else if (field.slot) {
        r.keyboardFocus = {}; // not a live text field
    }
}

} // namespace platform
