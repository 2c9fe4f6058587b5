#pragma once
// Linear tweens of alpha, x/y scale and x/y position. A tween reads its start values when it
// begins (after its delay) and quietly ends, without its on-complete, when its object or owner
// is gone.
#include "platform/core/Timers.h"

#include <functional>
#include <optional>
#include <vector>

namespace platform {

class DisplayObject;

struct TweenSpec {
    double time = 500; // ms
    double delay = 0;  // ms
    std::optional<float> alpha, xScale, yScale, x, y;
    std::function<void()> onComplete;
};

struct TweenId {
    uint64_t value = 0;
    explicit operator bool() const { return value != 0; }
};

class Tweens {
  public:
    explicit Tweens(OwnerCheck alive) : alive_(std::move(alive)) {}

    // Owner defaults to the target object. Safe to call from any callback.
    TweenId to(double now, Ref target, TweenSpec spec, Owner owner = {});
    void cancel(TweenId id);
    // Cancels every tween on the object.
    void cancelAll(Ref target);
    // Advances every tween to time `now`, in the order of their start times, so that a tween
    // beginning after another has ended reads the values that one left.
    void update(double now, const Invoke& invoke);
    size_t size() const { return tweens_.size(); }

  private:
    struct Tween {
        uint64_t id;
        Ref target;
        Owner owner;
        double start;
        TweenSpec spec;
        bool begun = false;
        float from[5] = {};
    };
    OwnerCheck alive_;
    std::vector<Tween> tweens_;
    uint64_t nextId_ = 1;
};

} // namespace platform
