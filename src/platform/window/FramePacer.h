#pragma once
// When the window's frames reach the screen and how much game time each covers. Frames go out on
// a grid of the display's refresh period: the display keeps it where presenting waits for its
// refresh (vsync), the pacer sleeps to the next slot where it does not. Each frame advances the
// game by whole periods, so a steady display gives the simulation a steady frame (two physics
// ticks at 60 Hz, as the headless driver's frames) whatever the loop's own jitter. The clock and
// the sleep are given, so the pacing runs on a fake clock in tests. Loop thread only.
#include <functional>

namespace platform {

struct PacerClock {
    std::function<double()> nowMs;                  // a steady clock, in milliseconds
    std::function<void(double untilMs)> sleepUntil; // returns at untilMs or a little after
};

class FramePacer {
  public:
    // After a stall (a dragged window, a slow disk) the game moves on by at most this much at once.
    static constexpr double MAX_FRAME_MS = 250;
    // The rate assumed when the display does not say.
    static constexpr double DEFAULT_HZ = 60;

    // refreshHz: the display's rate (0 or less: unknown). displayWaits: presenting returns only at
    // the display's refresh.
    FramePacer(double refreshHz, bool displayWaits, PacerClock clock);
    // steady_clock and a sleep to the time point.
    static PacerClock systemClock();

    // At the start of a frame: the game milliseconds it covers, whole periods up to MAX_FRAME_MS
    // (0 for the first frame).
    double beginFrame();
    // Right before presenting: without vsync, sleeps until the frame's slot (a frame that is late
    // goes out at once). The time it returns at.
    double waitForSlot();
    // Right after presenting: the time the frame reached the screen. A display said to wait whose
    // presents keep returning at once does not wait; the pacer sleeps from then on.
    double presented();

    // The window moved to a display of another rate.
    void setRefreshRate(double hz);
    double periodMs() const { return period_; }
    double refreshHz() const { return hz_; }
    bool displayWaits() const { return displayWaits_; }

  private:
    PacerClock clock_;
    double hz_, period_;
    bool displayWaits_;
    bool started_ = false, shown_ = false;
    double origin_ = 0; // time of slot 0
    long long slot_ = 0;
    double lastPresent_ = 0;
    int quickPresents_ = 0;
};

} // namespace platform
