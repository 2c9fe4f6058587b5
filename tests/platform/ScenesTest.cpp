/*
 * Drives scenes through define, gotoScene, purge and settle, and checks which callbacks run and in
 * what order. gotoScene only queues a change and settle() carries it out, so the tests look at
 * views or the log after settling. The logging fixture gives scenes callbacks that write to one
 * shared list, which makes the order across scenes visible too.
 */
#include "support/Fixture.h"

#include "platform/Objects.h"

#include <vector>

using namespace platform;
using testing_support::RuntimeTest;

class SceneTest : public RuntimeTest {
  protected:
    std::vector<std::string> log;
    // Captures name by value because the callbacks run after this call has returned, when a string
    // built from a literal argument is already gone.
    SceneHandlers logged(const std::string& name) {
        return {.create = [this, name](Group&) { log.push_back("create " + name); },
                .enter = [this, name](Group&) { log.push_back("enter " + name); },
                .exit = [this, name](Group&) { log.push_back("exit " + name); },
                .destroy = [this, name](Group&) { log.push_back("destroy " + name); }};
    }
};

TEST_F(SceneTest, OpenIsARequestAppliedInOrderAtTheSafePoint) {
    rt().scenes().define("a", logged("a"));
    rt().scenes().define("b", logged("b"));
    EXPECT_TRUE(rt().scenes().gotoScene("a"));
    EXPECT_TRUE(log.empty());
    rt().settle();
    rt().scenes().gotoScene("b");
    rt().settle();
    rt().scenes().gotoScene("a"); // created once, entered again
    rt().settle();
    EXPECT_EQ(log, (std::vector<std::string>{"create a", "enter a", "exit a", "create b", "enter b", "exit b",
                                             "enter a"}));
    EXPECT_FALSE(rt().scenes().gotoScene("nowhere"));
}

TEST_F(SceneTest, PurgeDestroysAndTheNextOpenCreatesAgain) {
    rt().scenes().define("a", logged("a"));
    rt().scenes().define("b", logged("b"));
    rt().scenes().gotoScene("a");
    rt().settle();
    auto view = rt().scenes().view("a");
    auto child = newRect(view, 0, 0, 1, 1);
    rt().scenes().gotoScene("b");
    rt().settle();
    // Drops the entries from the setup so that the final comparison covers just the purges and the
    // reopening.
    log.clear();
    rt().scenes().purge("b"); // current: refused
    rt().scenes().purge("a");
    // The purge takes effect at once, with no settle() in between: the view goes, and the handle
    // to its child turns empty.
    EXPECT_FALSE(child);
    rt().scenes().gotoScene("a");
    rt().settle();
    EXPECT_EQ(log, (std::vector<std::string>{"destroy a", "exit b", "create a", "enter a"}));
}

TEST_F(SceneTest, OnlyTheCurrentViewIsShown) {
    rt().scenes().define("a", {});
    rt().scenes().define("b", {});
    rt().scenes().gotoScene("a");
    rt().settle();
    auto inA = newRect(rt().scenes().view("a"), 0, 0, 1, 1);
    rt().scenes().gotoScene("b");
    rt().settle();
    // inA itself was never hidden; it stops being shown because the view that holds it is no
    // longer current.
    EXPECT_FALSE(inA->isShown());
    EXPECT_TRUE(rt().scenes().view("b")->isShown());
}

TEST_F(SceneTest, EnterThatOpensAnotherSceneIsFollowedWithoutHanging) {
    rt().scenes().define("a", {.enter = [&](Group&) { rt().scenes().gotoScene("b"); }});
    rt().scenes().define("b", {.enter = [&](Group&) { rt().scenes().gotoScene("a"); }});
    rt().scenes().gotoScene("a");
    rt().settle(); // a cycle stops after a bounded number of hops
    EXPECT_FALSE(rt().scenes().hasPending());
}
