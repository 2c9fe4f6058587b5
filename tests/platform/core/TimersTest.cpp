/*
 * Pins down the rules of the runtime's timers against a clock that the tests move by hand with
 * step and run. Callbacks scheduled with after or every log what they see, and the tests compare
 * the logs. Within a long step a callback reads its own due time from now(), not the end of the
 * step. A timer ends early when it is cancelled or when its owner, an object or a scene's stay on
 * screen, is gone.
 */
#include "support/Fixture.h"

#include "platform/core/Objects.h"

#include <vector>

using namespace platform;
using testing_support::RuntimeTest;

class TimerTest : public RuntimeTest {};

TEST_F(TimerTest, FireAtTheirDueTimeInOrder) {
    std::vector<std::pair<int, double>> fired;
    rt().after(30, Owner::none(), [&] { fired.push_back({2, rt().now()}); });
    rt().after(10, Owner::none(), [&] { fired.push_back({1, rt().now()}); });
    rt().after(30, Owner::none(), [&] { fired.push_back({3, rt().now()}); });
    rt().step(9);
    EXPECT_TRUE(fired.empty());
    // One step takes the clock from 9 to 79, past both due times, yet the callbacks must read 10
    // and 30.
    rt().step(70);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0], std::make_pair(1, 10.0));
    EXPECT_EQ(fired[1], std::make_pair(2, 30.0)); // same due time: creation order
    EXPECT_EQ(fired[2], std::make_pair(3, 30.0));
    EXPECT_EQ(rt().now(), 79.0);
}

TEST_F(TimerTest, RepeatingKeepsItsCadenceAndStopsAfterIterations) {
    std::vector<double> at;
    rt().every(
        1000, Owner::none(), [&](int) { at.push_back(rt().now()); }, 3);
    // These 300 steps make five seconds, time enough for five firings, so it is the limit of 3
    // that ends the timer.
    for (int i = 0; i < 300; ++i)
        rt().step(1000.0 / 60.0);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_DOUBLE_EQ(at[0], 1000);
    EXPECT_DOUBLE_EQ(at[1], 2000);
    EXPECT_DOUBLE_EQ(at[2], 3000);
}

TEST_F(TimerTest, CancelInsideOwnCallbackAndTwice) {
    int count = 0;
    // The callback reads id by reference. That works because it first runs in a later step, after
    // every has returned and the id is assigned.
    TimerId id;
    id = rt().every(10, Owner::none(), [&](int n) {
        ++count;
        // The number passed in starts at 1, so cancelling at 2 leaves a count of 2.
        if (n == 2) {
            rt().cancel(id);
            rt().cancel(id); // idempotent
        }
    });
    run(200);
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(rt().timers().pending(id));
}

TEST_F(TimerTest, AddedDuringATickFiresNoEarlierThanTheNextTick) {
    std::vector<double> at;
    rt().after(5, Owner::none(), [&] { rt().after(0, Owner::none(), [&] { at.push_back(rt().now()); }); });
    rt().step(100); // one long tick: the inner timer is due inside it but waits
    EXPECT_TRUE(at.empty());
    rt().step(1);
    ASSERT_EQ(at.size(), 1u);
}

TEST_F(TimerTest, OwnedByARemovedObjectNeverFires) {
    auto obj = newRect({}, 0, 0, 10, 10);
    bool fired = false;
    rt().after(50, Owner::of(obj), [&] { fired = true; });
    remove(obj);
    run(100);
    EXPECT_FALSE(fired);
    // The timer of a removed owner leaves the list altogether; it is not just skipped when due.
    EXPECT_EQ(rt().timers().size(), 0u);
}

TEST_F(TimerTest, OwnedBySceneDieWhenTheSceneIsExited) {
    bool fired = false;
    // Given no owner, a timer started here belongs to this stay in scene a. It still has 50 ms to
    // go when b is opened, and the later 200 ms pass its due time in silence.
    rt().scenes().define("a", {.enter = [&](Group&) { rt().after(100, [&] { fired = true; }); }});
    rt().scenes().define("b", {});
    rt().scenes().gotoScene("a");
    rt().settle();
    run(50);
    rt().scenes().gotoScene("b");
    rt().settle();
    run(200);
    EXPECT_FALSE(fired);
}

TEST_F(TimerTest, SceneOpenedFromATimerAppliesAfterItsCallback) {
    std::vector<std::string> log;
    rt().scenes().define("a", {.enter = [&](Group&) { log.push_back("enter a"); },
                               .exit = [&](Group&) { log.push_back("exit a"); }});
    rt().scenes().define("b", {.enter = [&](Group&) { log.push_back("enter b"); }});
    rt().scenes().gotoScene("a");
    rt().settle();
    rt().after(10, [&] {
        rt().scenes().gotoScene("b");
        log.push_back("timer done");
    });
    // Owned by scene a's entry, due in the same tick after the change: must not run.
    rt().after(20, [&] { log.push_back("late a timer"); });
    // The scene change is applied between two timers of one step. If it waited for the end of the
    // step, the timer due at 20 would still find its owner alive.
    rt().step(50);
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "timer done", "exit a", "enter b"}));
    EXPECT_EQ(rt().scenes().current(), "b");
}
