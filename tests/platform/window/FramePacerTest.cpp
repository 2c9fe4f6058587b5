// Frame pacing on a fake clock and a fake display: where frames land against the display's
// refreshes, and the game time each frame hands the simulation.
#include "platform/window/FramePacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace platform;

namespace {

// What a frame costs besides its work: the events before it, the copy to the screen, and how late
// a sleep wakes.
constexpr double EVENTS_MS = 0.2, COPY_MS = 0.6, WAKE_MS = 0.08;
constexpr double EXACT = 1e-6;

struct FakeDisplay {
    double hz = 60;     // the display's real rate
    bool waits = false; // presenting returns at its next refresh
    double firstRefresh = 3.3;
    double t = 0;

    double period() const { return 1000.0 / hz; }
    PacerClock clock() {
        return {[this] { return t; }, [this](double until) { t = std::max(t, until) + WAKE_MS; }};
    }
    void present() {
        t += COPY_MS;
        if (waits) t = firstRefresh + std::ceil((t - firstRefresh) / period()) * period();
    }
};

struct Frames {
    std::vector<double> dt, shown;
    double gameMs(size_t upTo) const {
        double sum = 0;
        for (size_t i = 0; i <= upTo; ++i)
            sum += dt[i];
        return sum;
    }
};

// Frames whose work is work(i) milliseconds, as the window's loop runs them.
template <class Work> Frames run(FramePacer& pacer, FakeDisplay& display, int frames, Work work) {
    Frames f;
    for (int i = 0; i < frames; ++i) {
        display.t += EVENTS_MS;
        f.dt.push_back(pacer.beginFrame());
        display.t += work(i);
        pacer.waitForSlot();
        display.present();
        f.shown.push_back(pacer.presented());
    }
    return f;
}

// 2 to 12 ms, in no pattern a period would line up with.
double jittered(int i) {
    return 2 + (i * 7919 % 97) / 97.0 * 10;
}

double distanceToGrid(double ms, double period) {
    const double r = std::fmod(ms, period);
    return std::min(r, period - r);
}

TEST(FramePacer, SteadyFramesEachCoverOnePeriodAndMeetTheDisplaysRefreshes) {
    struct Case {
        const char* name;
        double announcedHz, displayHz;
        bool waits;
    } cases[] = {
        {"60 Hz, no vsync", 60, 60, false},
        {"60 Hz, vsync", 60, 60, true},
        {"144 Hz, no vsync", 144, 144, false},
        {"144 Hz, vsync", 144, 144, true},
        {"a display that gives no rate is taken for 60 Hz", 0, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisplay display{.hz = c.displayHz, .waits = c.waits};
        FramePacer pacer(c.announcedHz, c.waits, display.clock());
        const double period = display.period();
        const double maxWork = period * 0.6;
        Frames f = run(pacer, display, 600, [&](int i) { return jittered(i) / 12 * maxWork; });
        EXPECT_DOUBLE_EQ(pacer.periodMs(), period);
        EXPECT_EQ(f.dt[0], 0);
        for (size_t i = 1; i < f.dt.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_DOUBLE_EQ(f.dt[i], period);
            // One frame a refresh: none shown twice, none never seen. (The first frame goes out
            // as soon as it is drawn and lays the grid, so the first interval is not a period.)
            if (i >= 2) {
                ASSERT_NEAR(f.shown[i] - f.shown[i - 1], period, EXACT);
            }
        }
    }
}

TEST(FramePacer, ALateFrameCostsItsRefreshesAndTheGameKeepsTime) {
    struct Case {
        const char* name;
        bool waits;
        double lateWorkMs;
        double expectedDtAfter; // in periods, the frame after the late one
    } cases[] = {
        {"no vsync, a frame of 1.5 periods goes out late between two slots", false, 25, 1},
        {"no vsync, a frame of 2.4 periods misses a slot", false, 40, 2},
        {"vsync, a frame of 1.5 periods is shown a refresh late", true, 25, 2},
        {"vsync, a frame of 2.4 periods is shown two refreshes late", true, 40, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisplay display{.waits = c.waits};
        FramePacer pacer(60, c.waits, display.clock());
        const double period = display.period();
        Frames f = run(pacer, display, 120, [&](int i) { return i == 50 ? c.lateWorkMs : jittered(i) / 2; });
        EXPECT_DOUBLE_EQ(f.dt[51], c.expectedDtAfter * period);
        for (size_t i = 52; i < f.dt.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_DOUBLE_EQ(f.dt[i], period);
            ASSERT_NEAR(f.shown[i] - f.shown[i - 1], period, EXACT);
        }
        // The game's clock stands where the screen does: no time lost, none run twice.
        EXPECT_NEAR(f.gameMs(f.dt.size() - 1), f.shown.back() - f.shown.front(), WAKE_MS + COPY_MS + EXACT);
    }
}

TEST(FramePacer, AStallMovesTheGameOnByAtMostTheCapThenPacingResumes) {
    for (bool waits : {false, true}) {
        SCOPED_TRACE(waits ? "vsync" : "no vsync");
        FakeDisplay display{.waits = waits};
        FramePacer pacer(60, waits, display.clock());
        Frames f = run(pacer, display, 60, [](int i) { return i == 20 ? 1000.0 : 3.0; });
        EXPECT_DOUBLE_EQ(f.dt[21], FramePacer::MAX_FRAME_MS);
        for (size_t i = 22; i < f.dt.size(); ++i)
            EXPECT_DOUBLE_EQ(f.dt[i], display.period());
        EXPECT_NEAR(f.shown[59] - f.shown[58], display.period(), EXACT);
    }
}

TEST(FramePacer, ADisplaySaidToWaitThatDoesNotIsPacedBySleeping) {
    FakeDisplay display{.waits = false};
    FramePacer pacer(60, true, display.clock());
    Frames f = run(pacer, display, 120, [](int) { return 3.0; });
    EXPECT_FALSE(pacer.displayWaits());
    for (size_t i = 10; i < f.dt.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_DOUBLE_EQ(f.dt[i], display.period());
        ASSERT_NEAR(f.shown[i] - f.shown[i - 1], display.period(), EXACT);
    }
    // A display that does wait keeps being trusted.
    FakeDisplay real{.waits = true};
    FramePacer trusting(60, true, real.clock());
    run(trusting, real, 120, jittered);
    EXPECT_TRUE(trusting.displayWaits());
}

TEST(FramePacer, WithVsyncGameTimeFollowsADisplayThatRunsOffItsAnnouncedRate) {
    struct Case {
        const char* name;
        double announcedHz, displayHz;
    } cases[] = {
        {"59.94 Hz announced as 60", 60, 59.94},
        {"75 Hz announced as 60", 60, 75},
        {"50 Hz announced as 60", 60, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisplay display{.hz = c.displayHz, .waits = true};
        FramePacer pacer(c.announcedHz, true, display.clock());
        Frames f = run(pacer, display, 3000, [](int i) { return jittered(i) / 3; });
        for (double dt : f.dt)
            ASSERT_DOUBLE_EQ(std::remainder(dt, pacer.periodMs()), 0) << "whole periods only";
        EXPECT_NEAR(f.gameMs(f.dt.size() - 1), f.shown.back() - f.shown.front(), pacer.periodMs());
    }
}

TEST(FramePacer, AMoveToADisplayOfAnotherRateTakesItsPeriodFromTheNextFrame) {
    FakeDisplay display;
    FramePacer pacer(60, false, display.clock());
    Frames before = run(pacer, display, 60, [](int) { return 3.0; });
    pacer.setRefreshRate(144);
    display.hz = 144;
    Frames after = run(pacer, display, 60, [](int) { return 3.0; });
    EXPECT_DOUBLE_EQ(before.dt.back(), 1000.0 / 60);
    for (size_t i = 1; i < after.dt.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_DOUBLE_EQ(after.dt[i], 1000.0 / 144);
        ASSERT_NEAR(after.shown[i] - after.shown[i - 1], 1000.0 / 144, EXACT);
    }
    // Frames are still on one grid: each a whole number of the new periods after the switch.
    for (double t : after.shown)
        EXPECT_LT(distanceToGrid(t - before.shown.back(), 1000.0 / 144), EXACT);
}

} // namespace
