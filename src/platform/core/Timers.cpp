/*
 * Holds timer records in a map by id and orders their firings in a queue of due time and id.
 * Cancelling or sweeping erases only the record; run throws out queue entries that no longer match
 * one. A repeating timer puts a new entry in the queue at each firing until its last.
 */
#include "platform/core/Timers.h"

#include <algorithm>

namespace platform {

TimerId Timers::add(Timer t) {
    // With tick_ at 5 this gives 6: a timer added inside that run waits, while one added between
    // runs is ready for the next.
    t.minTick = tick_ + 1;
    uint64_t id = nextId_++;
    queue_.push({t.due, id});
    timers_.emplace(id, std::move(t));
    return TimerId{id};
}

TimerId Timers::after(double now, double delayMs, Owner owner, std::function<void()> fn) {
    Timer t;
    t.due = now + std::max(0.0, delayMs);
    t.owner = std::move(owner);
    t.once = std::move(fn);
    return add(std::move(t));
}

TimerId Timers::every(double now, double periodMs, Owner owner, std::function<void(int)> fn, int iterations) {
    Timer t;
    // A zero period would fire without end inside one tick.
    t.period = std::max(1.0, periodMs);
    t.due = now + t.period;
    t.iterations = std::max(0, iterations);
    t.owner = std::move(owner);
    t.repeat = std::move(fn);
    return add(std::move(t));
}

void Timers::cancel(TimerId id) {
    timers_.erase(id.value);
}

double Timers::nextDue() const {
    double best = -1;
    // Reads the records, because the queue's top may belong to a cancelled timer.
    for (auto& [id, t] : timers_)
        if (best < 0 || t.due < best) best = t.due;
    return best;
}

void Timers::run(double until, const std::function<void(double)>& setNow, const Invoke& invoke) {
    if (running_) return; // a nested run would fire timers out of order
    running_ = true;
    ++tick_;
    std::vector<QueueEntry> deferred; // added during this tick: next tick at the earliest
    while (!queue_.empty() && queue_.top().due <= until) {
        QueueEntry e = queue_.top();
        queue_.pop();
        auto it = timers_.find(e.id);
        if (it == timers_.end() || it->second.due != e.due) continue; // cancelled or stale entry
        if (it->second.minTick > tick_) {
            deferred.push_back(e);
            continue;
        }
        if (!alive_(it->second.owner)) {
            timers_.erase(it);
            continue;
        }
        setNow(e.due);
        // A one-shot is erased before its callback, so pending() is already false inside it.
        if (it->second.once) {
            std::function<void()> fn = std::move(it->second.once);
            timers_.erase(it);
            invoke(fn);
        } else {
            Timer& t = it->second;
            int count = ++t.fired;
            bool last = t.iterations > 0 && count >= t.iterations;
            std::function<void(int)> fn = last ? std::move(t.repeat) : t.repeat;
            if (last) {
                timers_.erase(it);
            } else {
                // Counted from the due time, not from the time of the run: period 100 from 0, run
                // until 350, fires at 100, 200 and 300 in that one run.
                t.due += t.period;
                queue_.push({t.due, e.id});
            }
            // The callback may cancel its own timer: we hold a copy of the function.
            invoke([&fn, count] { fn(count); });
        }
    }
    // Put back only after the loop, which would otherwise pop them again without end.
    for (const QueueEntry& e : deferred)
        queue_.push(e);
    running_ = false;
}

void Timers::sweep() {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (!alive_(it->second.owner))
            it = timers_.erase(it);
        else
            ++it;
    }
}

} // namespace platform
