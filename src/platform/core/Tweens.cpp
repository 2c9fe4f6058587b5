/*
 * Moves display object properties in a straight line from the values read when a tween begins to
 * the ones its spec sets. An update sorts the tweens by start time, works through a list of ids
 * and resolves object and owner anew before writing, so nothing is written to an object that is
 * gone. Finished tweens are erased first and then report completion.
 */
#include "platform/core/Tweens.h"

#include "platform/core/Display.h"

#include <algorithm>

namespace platform {

namespace {
// These values also index Tween::from, so its size and the loops to 5 must match them.
enum Prop { Alpha, XScale, YScale, X, Y };

float* field(DisplayObject& o, int prop) {
    switch (prop) {
    case Alpha:
        return &o.alpha;
    case XScale:
        return &o.xScale;
    case YScale:
        return &o.yScale;
    case X:
        return &o.x;
    default:
        return &o.y;
    }
}

const std::optional<float>& target(const TweenSpec& s, int prop) {
    switch (prop) {
    case Alpha:
        return s.alpha;
    case XScale:
        return s.xScale;
    case YScale:
        return s.yScale;
    case X:
        return s.x;
    default:
        return s.y;
    }
}
} // namespace

TweenId Tweens::to(double now, Ref targetRef, TweenSpec spec, Owner owner) {
    if (owner.type == Owner::Type::None) owner = Owner::of(targetRef);
    Tween t;
    t.id = nextId_++;
    t.target = targetRef;
    t.owner = std::move(owner);
    t.start = now + std::max(0.0, spec.delay);
    spec.time = std::max(0.0, spec.time);
    t.spec = std::move(spec);
    tweens_.push_back(std::move(t));
    return TweenId{tweens_.back().id};
}

void Tweens::cancel(TweenId id) {
    std::erase_if(tweens_, [&](const Tween& t) { return t.id == id.value; });
}

void Tweens::cancelAll(Ref targetRef) {
    std::erase_if(tweens_, [&](const Tween& t) { return t.target == targetRef; });
}

void Tweens::update(double now, const Invoke& invoke) {
    // Equal starts keep their order, so of two such tweens on one property the later added writes
    // last.
    std::stable_sort(tweens_.begin(), tweens_.end(),
                     [](const Tween& a, const Tween& b) { return a.start < b.start; });
    // Ids rather than iterators: on-complete handlers add and cancel tweens.
    std::vector<uint64_t> ids;
    ids.reserve(tweens_.size());
    for (const Tween& t : tweens_)
        if (t.start <= now) ids.push_back(t.id);
    for (uint64_t id : ids) {
        auto it = std::find_if(tweens_.begin(), tweens_.end(), [&](const Tween& t) { return t.id == id; });
        if (it == tweens_.end()) continue;
        DisplayObject* obj = ObjectRegistry::instance().resolve(it->target);
        if (!obj || !alive_(it->owner)) {
            tweens_.erase(it);
            continue;
        }
        if (!it->begun) {
            for (int p = 0; p < 5; ++p)
                it->from[p] = *field(*obj, p);
            it->begun = true;
        }
        // Zero time jumps to the end and avoids the division. Start 1000, time 500 and now 1250
        // give 0.5, so a tween from 0 to 10 stands at 5.
        double f = it->spec.time <= 0 ? 1.0 : std::min(1.0, (now - it->start) / it->spec.time);
        for (int p = 0; p < 5; ++p) {
            const std::optional<float>& to = target(it->spec, p);
            if (to) *field(*obj, p) = it->from[p] + static_cast<float>(f) * (*to - it->from[p]);
        }
        if (f >= 1.0) {
            // Moved out before the erase destroys the spec; the erase comes before the call
            // because the handler may change tweens_ and invalidate the iterator.
            std::function<void()> done = std::move(it->spec.onComplete);
            tweens_.erase(it);
            if (done) invoke(done);
        }
    }
}

} // namespace platform
