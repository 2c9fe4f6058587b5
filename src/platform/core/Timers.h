#pragma once
// One-shot and repeating timers on the loop's clock. Every timer has an owner; once the owner is
// gone (a removed display object, a scene that was exited) the timer never fires.
#include "platform/core/Handle.h"

#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <vector>

namespace platform {

class Scenes;

// Who a timer or tween belongs to.
struct Owner {
    enum class Type { None, Object, Scene } type = Type::None;
    Ref object;
    std::string scene;
    uint64_t sceneEntry = 0; // which entry of that scene

    static Owner none() { return {}; }
    static Owner of(Ref obj) { return {Type::Object, obj, {}, 0}; }
    template <class T> static Owner of(const Handle<T>& h) { return of(h.ref()); }
};

// Runs one callback of the loop on the loop's behalf (the runtime counts callbacks in progress).
using Invoke = std::function<void(const std::function<void()>& callback)>;

// Tells whether an owner still exists. Installed by the runtime (scenes know their entries).
using OwnerCheck = std::function<bool(const Owner&)>;

struct TimerId {
    uint64_t value = 0;
    explicit operator bool() const { return value != 0; }
    bool operator==(const TimerId&) const = default;
};

class Timers {
  public:
    explicit Timers(OwnerCheck alive) : alive_(std::move(alive)) {}

    // Fires once, delayMs after now. Safe to call from any callback; a timer added while timers
    // are being run fires in a later tick at the earliest.
    TimerId after(double now, double delayMs, Owner owner, std::function<void()> fn);
    // Fires every periodMs; the k-th firing is at start + k * periodMs. iterations 0 = without end.
    TimerId every(double now, double periodMs, Owner owner, std::function<void(int count)> fn,
                  int iterations = 0);
    // Idempotent; safe inside the timer's own callback.
    void cancel(TimerId id);
    bool pending(TimerId id) const { return timers_.count(id.value) != 0; }

    // Runs every timer due at or before `until` in time order. setNow receives each firing's
    // due time before its callback; invoke runs each callback (the loop counts it, then reaches
    // its safe point).
    void run(double until, const std::function<void(double)>& setNow, const Invoke& invoke);
    // Drops the timers whose owner is gone.
    void sweep();
    size_t size() const { return timers_.size(); }
    // Earliest due time, or a negative value when none.
    double nextDue() const;

  private:
    struct Timer {
        double due = 0, period = 0;
        int iterations = 0, fired = 0;
        uint64_t minTick = 0;
        Owner owner;
        std::function<void()> once;
        std::function<void(int)> repeat;
    };
    struct QueueEntry {
        double due;
        uint64_t id;
        bool operator>(const QueueEntry& o) const { return due != o.due ? due > o.due : id > o.id; }
    };
    TimerId add(Timer t);
    OwnerCheck alive_;
    std::map<uint64_t, Timer> timers_;
    std::priority_queue<QueueEntry, std::vector<QueueEntry>, std::greater<>> queue_;
    uint64_t nextId_ = 1;
    uint64_t tick_ = 0;
    bool running_ = false;
};

} // namespace platform
