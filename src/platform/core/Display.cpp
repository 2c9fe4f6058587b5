/*
 * Keeps the tree of display objects: groups own their children, and everything else reaches an
 * object through a slot and generation that the registry checks. Stage::adopt registers an object
 * and hands it to a group. Stage::remove makes the references of a whole subtree miss at once but
 * leaves the memory to flush, which must run when no code still holds a raw pointer to a removed
 * object. Transforms, bounds and hit tests are worked out afresh by walking the tree; text sizes
 * are cached.
 */
#include "platform/core/Display.h"

#include <algorithm>
#include <cmath>

namespace platform {

// ---------- registry ----------

ObjectRegistry& ObjectRegistry::instance() {
    static ObjectRegistry registry;
    return registry;
}

Ref ObjectRegistry::add(DisplayObject* obj) {
    uint32_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        slot = static_cast<uint32_t>(entries_.size());
        entries_.push_back({});
    }
    entries_[slot].obj = obj;
    ++live_;
    // A reused slot carries the generation that release raised, so references to its former object
    // stay dead.
    return {slot, entries_[slot].gen};
}

void ObjectRegistry::release(Ref ref) {
    if (ref.slot == 0 || ref.slot >= entries_.size()) return;
    Entry& e = entries_[ref.slot];
    // Stage::remove releases a reference and the destructor releases it again. The generation
    // check makes the second call do nothing, even if another object has taken the slot by then;
    // without it that object would be lost.
    if (e.gen != ref.gen || !e.obj) return;
    e.obj = nullptr;
    ++e.gen; // every old handle now misses
    free_.push_back(ref.slot);
    --live_;
}

DisplayObject* ObjectRegistry::resolve(Ref ref) const {
    // Slot 0 never resolves, so a reference to it stands for no object.
    if (ref.slot == 0 || ref.slot >= entries_.size()) return nullptr;
    const Entry& e = entries_[ref.slot];
    return e.gen == ref.gen ? e.obj : nullptr;
}

// ---------- geometry ----------

Affine Affine::operator*(const Affine& o) const {
    // The right-hand transform is applied first, so a parent goes on the left. With scale 2 and tx
    // 10 on the left and a plain shift of 5 on the right, the new tx is 2 * 5 + 10 = 20.
    return {a * o.a + c * o.b, b * o.a + d * o.b,        a * o.c + c * o.d,
            b * o.c + d * o.d, a * o.tx + c * o.ty + tx, b * o.tx + d * o.ty + ty};
}

std::optional<Affine> Affine::inverse() const {
    float det = a * d - b * c;
    // A zero scale on either axis flattens the plane to a line, which cannot be undone.
    if (std::fabs(det) < 1e-12f) return std::nullopt;
    float ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return Affine{ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

// Scales first, then turns, then moves.
Affine Affine::make(float x, float y, float rotationDeg, float sx, float sy) {
    float r = rotationDeg * 3.14159265358979f / 180.f;
    float cs = std::cos(r), sn = std::sin(r);
    // y points down, so a positive angle turns clockwise on screen.
    return {cs * sx, sn * sx, -sn * sy, cs * sy, x, y};
}

const char* phaseName(Phase p) {
    switch (p) {
    case Phase::Began:
        return "began";
    case Phase::Moved:
        return "moved";
    case Phase::Ended:
        return "ended";
    case Phase::Cancelled:
        return "cancelled";
    }
    return "?";
}

const char* kindName(Kind k) {
    switch (k) {
    case Kind::Group:
        return "group";
    case Kind::Image:
        return "image";
    case Kind::Rect:
        return "rect";
    case Kind::Text:
        return "text";
    case Kind::Field:
        return "field";
    }
    return "?";
}

static Rect2 unite(const Rect2& a, const Rect2& b) {
    float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    float x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// All four corners are needed because a turn can make any of them the outermost: a 100 by 20 box
// turned by 90 degrees becomes 20 by 100.
static Rect2 transformBounds(const Affine& t, const Rect2& r) {
    Vec2 pts[4] = {t.apply({r.x, r.y}), t.apply({r.x + r.w, r.y}), t.apply({r.x, r.y + r.h}),
                   t.apply({r.x + r.w, r.y + r.h})};
    float x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
    for (const Vec2& p : pts) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// ---------- objects ----------

DisplayObject::~DisplayObject() {
    ObjectRegistry::instance().release(ref_);
}

Rect2 DisplayObject::localBounds() const {
    float w = width(), h = height();
    // The origin is the anchor point: with anchorX 0.5 and width 100 the box runs from -50 to 50.
    return {-anchorX * w, -anchorY * h, w, h};
}

Affine DisplayObject::localTransform() const {
    return Affine::make(x, y, rotation, xScale, yScale);
}

Affine DisplayObject::worldTransform() const {
    Affine t = localTransform();
    for (const Group* p = parent_; p; p = p->parent_)
        t = p->localTransform() * t;
    return t;
}

bool DisplayObject::isShown() const {
    const DisplayObject* o = this;
    for (; o; o = o->parent_) {
        if (o->gone_ || !o->isVisible) return false;
        // The chain must end at the stage's root; an object in a detached tree is not shown. Alpha
        // plays no part here.
        if (!o->parent_) return o->kind_ == Kind::Group && o->id == "__stage";
    }
    return false;
}

float DisplayObject::effectiveAlpha() const {
    float a = 1;
    for (const DisplayObject* o = this; o; o = o->parent_)
        a *= o->alpha;
    return a;
}

// A plain sum of angles, which matches the turn in worldTransform as long as the ancestors scale
// evenly and do not mirror.
float DisplayObject::worldRotation() const {
    float r = 0;
    for (const DisplayObject* o = this; o; o = o->parent_)
        r += o->rotation;
    return r;
}

Vec2 DisplayObject::worldScale() const {
    Vec2 s{1, 1};
    for (const DisplayObject* o = this; o; o = o->parent_)
        s.x *= o->xScale, s.y *= o->yScale;
    return s;
}

Rect2 DisplayObject::contentBounds() const {
    const Affine parentT = parent_ ? parent_->worldTransform() : Affine{};
    return transformBounds(parentT * localTransform(), localBounds());
}

Vec2 DisplayObject::contentCenter() const {
    Rect2 b = localBounds();
    return worldTransform().apply({b.x + b.w / 2, b.y + b.h / 2});
}

Vec2 DisplayObject::toLocal(Vec2 p) const {
    auto inv = worldTransform().inverse();
    // With no inverse the point is sent far away, so it falls outside any ordinary bounds and hits
    // nothing.
    return inv ? inv->apply(p) : Vec2{1e9f, 1e9f};
}

// Replaces both handlers, so one set earlier is lost.
void DisplayObject::blockTouches() {
    onTouch = [](const TouchEvent&) { return true; };
    onTap = [](const TapEvent&) { return true; };
}

Group::~Group() = default;

// Ownership passes to the caller, and dropping the result destroys the child. Its registry
// reference stays valid, which lets insertAt move an object without breaking handles.
std::unique_ptr<DisplayObject> Group::take(DisplayObject* child) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.get() == child; });
    if (it == children_.end()) return nullptr;
    std::unique_ptr<DisplayObject> owned = std::move(*it);
    children_.erase(it);
    owned->parent_ = nullptr;
    return owned;
}

void Group::insert(const Handle<DisplayObject>& child) {
    insertAt(children_.size() + 1, child);
}

void Group::insertAt(size_t index, const Handle<DisplayObject>& child) {
    DisplayObject* c = child.get();
    if (!c || c == this || c->gone_) return;
    for (const Group* p = this; p; p = p->parent_)
        if (p == c) return; // a group cannot go inside itself
    std::unique_ptr<DisplayObject> owned;
    if (c->parent_) owned = c->parent_->take(c);
    // An object without a parent, such as the stage's root, has no owner to take it from and
    // cannot be inserted.
    if (!owned) return;
    // Clamped after the take, which may have shortened this same list: moving A to index 3 in A,
    // B, C clamps to 2 and gives B, C, A. Children marked gone still count in the index.
    index = std::min(index, children_.size());
    owned->parent_ = this;
    children_.insert(children_.begin() + static_cast<long>(index), std::move(owned));
}

size_t Group::numChildren() const {
    return static_cast<size_t>(
        std::count_if(children_.begin(), children_.end(), [](auto& c) { return !c->gone_; }));
}

// A snapshot, so the group may change while a caller loops over it; the pointers last only until
// the objects are freed.
std::vector<DisplayObject*> Group::children() const {
    std::vector<DisplayObject*> out;
    out.reserve(children_.size());
    for (auto& c : children_)
        if (!c->gone_) out.push_back(c.get());
    return out;
}

Rect2 Group::localBounds() const {
    Rect2 r{};
    // The first child replaces the starting rectangle; uniting with it would stretch the bounds to
    // take it in.
    bool any = false;
    for (auto& c : children_) {
        if (c->gone_) continue;
        Rect2 cb = transformBounds(c->localTransform(), c->localBounds());
        r = any ? unite(r, cb) : cb;
        any = true;
    }
    // A clip overrides the children's extent, even when there are none.
    if (clip) r = *clip;
    return r;
}

// ---------- text ----------

static TextMeasurer& measurer() {
    static TextMeasurer m;
    return m;
}

// Set this before text is measured: a size already cached is kept until the text or its layout
// changes.
void setTextMeasurer(TextMeasurer m) {
    measurer() = std::move(m);
}

void Text::setText(std::string t) {
    if (t == text_) return;
    text_ = std::move(t);
    ++version_;
}

void Text::setFont(std::string face, float size) {
    if (face == font_ && size == fontSize_) return;
    font_ = std::move(face);
    fontSize_ = size;
    ++version_;
}

void Text::setOutline(float width) {
    // Clamped before the comparison, so a negative width on text without an outline changes
    // nothing.
    width = std::max(0.f, width);
    if (width == outline_) return;
    outline_ = width;
    ++version_;
}

void Text::measure() const {
    // The layout fields are plain members, so they are part of what the cached size was made from.
    const bool same = measured_ == version_ && measuredWrap_ == wrapWidth && measuredAlign_ == align &&
                      measuredEmbossed_ == embossed;
    if (same) return;
    // Without a measurer the size is a rough single line, half the font size per byte: 10 bytes at
    // size 16 give 80 by 16.
    Vec2 s =
        measurer() ? measurer()(*this) : Vec2{fontSize_ * 0.5f * static_cast<float>(text_.size()), fontSize_};
    mw_ = s.x, mh_ = s.y;
    measured_ = version_;
    measuredWrap_ = wrapWidth, measuredAlign_ = align, measuredEmbossed_ = embossed;
}

float Text::width() const {
    measure();
    return mw_;
}

float Text::height() const {
    measure();
    return mh_;
}

// ---------- stage ----------

Stage::Stage() : root_(std::make_unique<Group>()) {
    // isShown recognises the root by this id.
    root_->id = "__stage";
    root_->ref_ = ObjectRegistry::instance().add(root_.get());
    // The order matters: hit tests go from the last child to the first, so alerts come before the
    // overlay and the overlay before scenes.
    scenes_ = create<Group>(rootHandle());
    overlay_ = create<Group>(rootHandle());
    alerts_ = create<Group>(rootHandle());
}

Stage::~Stage() {
    // Flushed while the pointers in pending_ still lead to objects in the tree; the root then
    // takes the rest with it.
    flush();
    root_.reset();
}

void Stage::adopt(std::unique_ptr<DisplayObject> obj, const Handle<Group>& parent) {
    obj->ref_ = ObjectRegistry::instance().add(obj.get());
    Group* p = parent.get();
    // With its parent gone the object lands in the overlay, or in the root if there is no overlay,
    // so it always has an owner.
    if (!p || p->gone_) p = overlay_.get() ? overlay_.get() : root_.get();
    obj->parent_ = p;
    p->children_.push_back(std::move(obj));
}

void Stage::remove(const Handle<DisplayObject>& h) {
    DisplayObject* o = h.get();
    if (!o || o == root_.get() || o->gone_) return;
    // Invalidate every handle in the subtree now, so nothing scheduled for it can still fire.
    std::vector<DisplayObject*> stack{o};
    while (!stack.empty()) {
        DisplayObject* cur = stack.back();
        stack.pop_back();
        if (cur->gone_) {
            // Removed earlier and still waiting: it is freed with this subtree instead.
            std::erase(pending_, cur);
        }
        cur->gone_ = true;
        ObjectRegistry::instance().release(cur->ref_);
        if (cur->kind() == Kind::Group)
            for (auto& c : static_cast<Group*>(cur)->children_)
                stack.push_back(c.get());
    }
    // Only the top of the subtree is queued, since freeing it frees everything below.
    pending_.push_back(o);
}

void Stage::flush() {
    while (!pending_.empty()) {
        // The list is moved aside because destroying an object may run code that removes more; the
        // outer loop then picks those up.
        std::vector<DisplayObject*> batch = std::move(pending_);
        pending_.clear();
        for (DisplayObject* o : batch) {
            // A parent freed earlier in this batch took its children with it.
            if (Group* p = o->parent_) {
                // Taken out of the parent's list before it is destroyed, so the list never holds a
                // half-destroyed child.
                std::unique_ptr<DisplayObject> owned = p->take(o);
                owned.reset();
            }
        }
    }
}

void Stage::hitTestGroup(const Group& g, Vec2 p, bool forTap, std::vector<Ref>& out) const {
    if (g.clip) {
        Vec2 local = g.toLocal(p);
        // A point outside the clip rules out the whole subtree.
        if (!g.clip->contains(local)) return;
    }
    for (auto it = g.children_.rbegin(); it != g.children_.rend(); ++it) {
        const DisplayObject& c = **it;
        if (c.gone_ || !c.isVisible) continue;
        // A group's children go in before the group itself, so the list runs from the topmost
        // object down.
        if (c.kind() == Kind::Group) hitTestGroup(static_cast<const Group&>(c), p, forTap, out);
        bool hasHandler = forTap ? bool(c.onTap) : bool(c.onTouch);
        if (!hasHandler) continue;
        // A fully transparent object is hit only if isHitTestable is set; a hidden one was already
        // skipped with its children.
        if (c.effectiveAlpha() <= 0 && !c.isHitTestable) continue;
        Rect2 b = c.localBounds();
        if (b.contains(c.toLocal(p))) out.push_back(c.ref_);
    }
}

// Returns references, not pointers, so a caller can notice when one handler has removed a later
// target.
std::vector<Ref> Stage::hitTest(Vec2 p, bool forTap) const {
    std::vector<Ref> out;
    hitTestGroup(*root_, p, forTap, out);
    return out;
}

static bool walkObject(DisplayObject& o, const std::function<bool(DisplayObject&)>& visit) {
    if (o.gone()) return true;
    // A false from visit skips this object's children only; its siblings are still visited.
    if (!visit(o)) return true;
    if (o.kind() == Kind::Group)
        for (DisplayObject* c : static_cast<Group&>(o).children())
            walkObject(*c, visit);
    return true;
}

void Stage::walk(const std::function<bool(DisplayObject&)>& visit) const {
    walkObject(*root_, visit);
}

} // namespace platform
