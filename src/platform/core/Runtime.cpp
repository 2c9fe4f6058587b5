/*
 * Runs the platform's frame loop and owns its services. step() replays the touches queued by
 * callbacks, then runs due timers, frame listeners and tweens. callbackDepth_ counts the callbacks
 * in progress; while it is above zero, settle() does nothing and touch() only queues, so scene
 * changes and the freeing of removed objects wait for the outermost callback to return.
 * ownerAlive() tells timers, tweens and listeners whether what they belong to still exists.
 */
#include "platform/core/Runtime.h"

#include "platform/core/Audio.h"
#include "platform/net/Facebook.h"
#include "platform/net/Http.h"
#include "platform/render/Assets.h"
#include "platform/render/Fonts.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace platform {

namespace {
Runtime* g_current = nullptr;
// A touch that ends this close to where it began is also a tap.
constexpr float TAP_SLOP = 10.f;
} // namespace

// options_ is declared before rng_, so the seed is read after the options have been moved in.
// Parts are built in order of need: scenes take the stage, assets and text measuring the fitted
// scale, the Facebook bridge the HTTP client.
Runtime::Runtime(RuntimeOptions options) : options_(std::move(options)), rng_(options_.seed) {
    if (g_current) throw std::logic_error("only one platform runtime at a time");
    g_current = this;
    stage_ = std::make_unique<Stage>();
    stage_->width = options_.contentWidth;
    stage_->height = options_.contentHeight;
    scenes_ = std::make_unique<Scenes>(*stage_);
    device_ = std::make_unique<Device>(*this, options_.device);
    Letterbox fit = screenFit();
    assets_ = std::make_unique<Assets>(options_.assetDir, options_.imageSuffixes, fit.scale);
    assets_->setClock([this] { return now_; });
    Fonts::installTextMeasurer(fit.scale);
    auto alive = [this](const Owner& o) { return ownerAlive(o); };
    timers_ = std::make_unique<Timers>(alive);
    tweens_ = std::make_unique<Tweens>(alive);
    http_ = std::make_unique<Http>();
    addIoSource(http_.get());
    facebook_ = std::make_unique<Facebook>(*this, *http_);
    addIoSource(facebook_.get());
    // A window opens the sound device once its first frame is shown.
    audio_ = options_.headless ? Audio::open(true) : Audio::openLater();
}

Runtime::~Runtime() {
    // The bridge first: it stops its listener and lets go of the client and the timers.
    removeIoSource(facebook_.get());
    facebook_.reset();
    // Requests in flight are dropped with their completions, which may hold handles.
    removeIoSource(http_.get());
    http_.reset();
    audio_.reset();
    // Closures in timers and tweens may hold handles; drop them before the tree.
    timers_.reset();
    tweens_.reset();
    frameListeners_.clear();
    scenes_.reset();
    stage_.reset();
    g_current = nullptr;
}

Runtime& Runtime::current() {
    if (!g_current) throw std::logic_error("no platform runtime");
    return *g_current;
}

bool Runtime::hasCurrent() {
    return g_current != nullptr;
}

Letterbox Runtime::screenFit() const {
    return letterbox(options_.contentWidth, options_.contentHeight, options_.device.pixelWidth,
                     options_.device.pixelHeight);
}

int64_t Runtime::epochSeconds() const {
    if (epochClock) return epochClock();
    return static_cast<int64_t>(std::time(nullptr));
}

bool Runtime::ownerAlive(const Owner& o) const {
    switch (o.type) {
    case Owner::Type::None:
        return true;
    case Owner::Type::Object:
        return ObjectRegistry::instance().resolve(o.object) != nullptr;
    case Owner::Type::Scene:
        return scenes_ && scenes_->ownerAlive(o);
    }
    return false;
}

TimerId Runtime::after(double ms, std::function<void()> fn) {
    return after(ms, scenes_->currentOwner(), std::move(fn));
}

TimerId Runtime::after(double ms, Owner owner, std::function<void()> fn) {
    return timers_->after(now_, ms, std::move(owner), std::move(fn));
}

TimerId Runtime::every(double ms, std::function<void(int)> fn, int iterations) {
    return every(ms, scenes_->currentOwner(), std::move(fn), iterations);
}

TimerId Runtime::every(double ms, Owner owner, std::function<void(int)> fn, int iterations) {
    return timers_->every(now_, ms, std::move(owner), std::move(fn), iterations);
}

TweenId Runtime::tween(const Handle<DisplayObject>& target, TweenSpec spec) {
    return tweens_->to(now_, target.ref(), std::move(spec));
}

void Runtime::addFrameListener(Owner owner, std::function<void(double)> fn) {
    frameListeners_.push_back({std::move(owner), std::move(fn)});
}

void Runtime::step(double dtMs) {
    ++frames_;
    // The queue is swapped for an empty one first, so a touch queued during this replay waits for
    // the next frame instead of changing the list being read.
    for (const QueuedTouch& t : std::exchange(queuedTouches_, {}))
        touch(t.phase, t.id, t.pos);
    const double target = now_ + std::max(0.0, dtMs);
    const Invoke run = [this](const std::function<void()>& fn) { invoke(fn); };
    // Each timer sees its own due time: from 100 with dtMs 16, one due at 105 runs with now() at
    // 105, and the clock reaches 116 afterwards. The max keeps a due time already past from
    // turning the clock back.
    timers_->run(
        target, [this](double due) { now_ = std::max(now_, due); }, run);
    now_ = target;
    std::erase_if(frameListeners_, [this](const FrameListener& l) { return !ownerAlive(l.owner); });
    // Index loop: a listener may add another (it runs from the next frame).
    for (size_t i = 0, n = frameListeners_.size(); i < n && i < frameListeners_.size(); ++i) {
        // Checked again because an earlier listener may have ended this owner since the erase
        // above.
        if (!ownerAlive(frameListeners_[i].owner)) continue;
        // A copy, since the call may add a listener and make the vector move its elements.
        auto fn = frameListeners_[i].fn;
        invoke([&] { fn(dtMs); });
    }
    tweens_->update(now_, run);
    settle();
}

// A nested call leaves the depth at 1 or more, so its settle() returns at once and only the
// outermost one does the work.
void Runtime::invoke(const std::function<void()>& callback) {
    ++callbackDepth_;
    callback();
    --callbackDepth_;
    settle();
}

void Runtime::settle() {
    if (inCallback()) return;
    // Makes inCallback() true, so a touch made while scenes change is queued and a nested settle()
    // returns.
    settling_ = true;
    if (scenes_->applyPending()) timers_->sweep();
    stage_->flush();
    settling_ = false;
}

// Offers the event to the targets in order until a handler returns true. Each ref is resolved only
// at its turn, because an earlier handler may have removed it. Settling is left to touch(), which
// does it after any tap has gone out too.
void Runtime::dispatch(const TouchEvent& base, const std::vector<Ref>& targets) {
    ++callbackDepth_;
    for (Ref r : targets) {
        DisplayObject* obj = ObjectRegistry::instance().resolve(r);
        if (!obj || !obj->onTouch) continue;
        TouchHandler handler = obj->onTouch; // the handler may replace or remove its own object
        TouchEvent ev = base;
        ev.target = r;
        if (handler(ev)) break;
    }
    --callbackDepth_;
}

void Runtime::touch(Phase phase, int id, Vec2 pos) {
    if (inCallback()) {
        queuedTouches_.push_back({phase, id, pos});
        return;
    }
    if (phase == Phase::Began) {
        // With multitouch off, a second touch is ignored while another is down; its moves and end
        // then find no entry below.
        if (!device_->multitouch && !touches_.empty() && !touches_.count(id)) return;
        touches_[id] = ActiveTouch{pos, {}};
    }
    auto it = touches_.find(id);
    if (it == touches_.end()) return; // moves and ends of a touch we never saw begin
    TouchEvent ev{phase, id, pos, it->second.start, {}};
    // Copied before dispatch, so a setFocus() made by the handler counts from the next event. Once
    // the focused object is removed, hit testing takes over again.
    Ref focus = it->second.focus;
    if (focus.slot && ObjectRegistry::instance().resolve(focus))
        dispatch(ev, {focus});
    else
        dispatch(ev, stage_->hitTest(pos, false));

    if (phase == Phase::Ended || phase == Phase::Cancelled) {
        Vec2 start = touches_[id].start;
        touches_.erase(id);
        // Only the end points are compared: (100, 100) to (106, 108) is exactly 10 and taps, to
        // (107, 108) is about 10.6 and does not. The tap goes out even if onTouch consumed the
        // touch.
        if (phase == Phase::Ended && std::hypot(pos.x - start.x, pos.y - start.y) <= TAP_SLOP) {
            TapEvent tap{pos, 1, {}};
            ++callbackDepth_;
            for (Ref r : stage_->hitTest(pos, true)) {
                DisplayObject* obj = ObjectRegistry::instance().resolve(r);
                if (!obj || !obj->onTap) continue;
                TapHandler handler = obj->onTap;
                tap.target = r;
                if (handler(tap)) break;
            }
            --callbackDepth_;
        }
    }
    settle();
}

void Runtime::tapAt(Vec2 pos) {
    // A number no finger uses, so a tap never disturbs a held touch.
    constexpr int TAP_TOUCH_ID = 1 << 20;
    touch(Phase::Began, TAP_TOUCH_ID, pos);
    touch(Phase::Ended, TAP_TOUCH_ID, pos);
}

void Runtime::setFocus(Ref obj, int touchId) {
    auto it = touches_.find(touchId);
    if (it != touches_.end()) it->second.focus = obj;
}

void Runtime::addIoSource(IoSource* src) {
    if (std::find(io_.begin(), io_.end(), src) != io_.end()) return;
    src->invoke_ = [this](const std::function<void()>& fn) { invoke(fn); };
    io_.push_back(src);
}

// Needed before a source is destroyed, since io_ holds plain pointers.
void Runtime::removeIoSource(IoSource* src) {
    if (std::find(io_.begin(), io_.end(), src) == io_.end()) return;
    src->invoke_ = nullptr;
    std::erase(io_, src);
}

bool Runtime::ioBusy() const {
    return std::any_of(io_.begin(), io_.end(), [](IoSource* s) { return s->busy(); });
}

void Runtime::pollIo(int timeoutMs) {
    // Each completion is its own counted callback (IoSource::deliver).
    for (size_t i = 0; i < io_.size(); ++i) {
        // busy() is asked just before each poll, so an idle source gets no waiting time.
        io_[i]->poll(io_[i]->busy() ? timeoutMs : 0);
        settle();
    }
}

int Runtime::random(int lo, int hi) {
    // Swapped bounds are accepted: random(6, 1) gives 1 to 6, both included.
    if (hi < lo) std::swap(lo, hi);
    return std::uniform_int_distribution<int>(lo, hi)(rng_);
}

} // namespace platform
