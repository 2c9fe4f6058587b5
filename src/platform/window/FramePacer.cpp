#include "platform/window/FramePacer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace platform {

namespace {
// A present that returns sooner than this share of a period after the last did not wait for the
// display; eight in a row (more than a driver queues frames ahead) and the display is taken not to
// wait at all.
constexpr double QUICK_SHARE = 0.5;
constexpr int QUICK_IN_A_ROW = 8;

double rateOf(double hz) {
    return hz > 0 && std::isfinite(hz) ? hz : FramePacer::DEFAULT_HZ;
}
} // namespace

FramePacer::FramePacer(double refreshHz, bool displayWaits, PacerClock clock)
    : clock_(std::move(clock)), hz_(rateOf(refreshHz)), period_(1000.0 / hz_), displayWaits_(displayWaits) {}

PacerClock FramePacer::systemClock() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto toPoint = [start](double ms) {
        return start +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
    };
    return {[start] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); },
            [toPoint](double untilMs) { std::this_thread::sleep_until(toPoint(untilMs)); }};
}

double FramePacer::beginFrame() {
    const double now = clock_.nowMs();
    if (!started_) {
        // Until the first frame is shown, its start stands in for slot 0.
        started_ = true;
        origin_ = now;
        return 0;
    }
    const double phase = (now - origin_) / period_;
    long long next;
    if (displayWaits_)
        // A frame starts just after the refresh that showed the last one and is shown at the next.
        // It may cover no period at all when the display runs faster than it said.
        next = std::max(slot_, std::llround(phase) + 1);
    else
        // The first slot still ahead; never the last frame's own.
        next = std::max(slot_ + 1, static_cast<long long>(std::ceil(phase - 1e-6)));
    const double dt = static_cast<double>(next - slot_) * period_;
    slot_ = next;
    return std::min(dt, MAX_FRAME_MS);
}

double FramePacer::waitForSlot() {
    const double now = clock_.nowMs();
    const double due = origin_ + static_cast<double>(slot_) * period_;
    if (displayWaits_ || now >= due) return now;
    clock_.sleepUntil(due);
    return clock_.nowMs();
}

double FramePacer::presented() {
    const double now = clock_.nowMs();
    if (!shown_) {
        // The grid is laid from the first frame on the screen: with vsync that is a refresh.
        shown_ = true;
        origin_ = now - static_cast<double>(slot_) * period_;
    } else if (displayWaits_) {
        quickPresents_ = now - lastPresent_ < QUICK_SHARE * period_ ? quickPresents_ + 1 : 0;
        if (quickPresents_ >= QUICK_IN_A_ROW) displayWaits_ = false;
    }
    lastPresent_ = now;
    return now;
}

void FramePacer::setRefreshRate(double hz) {
    if (rateOf(hz) == hz_) return;
    // The grid goes on from the current slot at the new spacing.
    origin_ += static_cast<double>(slot_) * period_;
    slot_ = 0;
    hz_ = rateOf(hz);
    period_ = 1000.0 / hz_;
}

} // namespace platform
