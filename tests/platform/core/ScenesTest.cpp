#include "support/Fixture.h"
#include "support/ScriptedServer.h"

#include "platform/net/Http.h"

#include "platform/core/Objects.h"

#include <vector>

using namespace platform;
using testing_support::RuntimeTest;

class SceneTest : public RuntimeTest {
  protected:
    std::vector<std::string> log;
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
    log.clear();
    rt().scenes().purge("b"); // current: refused
    rt().scenes().purge("a");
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

// A scene change requested inside any callback of the loop waits until that callback has returned:
// the callback (the bot's frame listener, a timer, an answer) may still hold the old scene's parts.
// A touch it sends goes to the next frame's input.
TEST_F(SceneTest, InsideACallbackTheOldSceneIsExitedOnlyAfterItReturns) {
    testing_support::ScriptedServer server;
    server.script("x", {200, "{}"});
    rt().scenes().define("a", logged("a"));
    rt().scenes().define("b", logged("b"));
    rt().scenes().gotoScene("a");
    rt().settle();
    auto zone = newRect({}, 100, 100, 50, 50);
    int touches = 0;
    zone->onTouch = [&](const TouchEvent&) {
        log.push_back("touch");
        ++touches;
        return true;
    };
    struct Case {
        const char* name;
        std::function<void(std::function<void()>)> schedule;
    };
    const Case cases[] = {
        {"timer", [&](std::function<void()> fn) { rt().after(10, Owner::none(), fn); }},
        {"frame listener",
         [&](std::function<void()> fn) {
             auto once = std::make_shared<bool>(false);
             rt().addFrameListener(Owner::none(), [fn, once](double) {
                 if (!std::exchange(*once, true)) fn();
             });
         }},
        {"tween end",
         [&](std::function<void()> fn) { rt().tween(zone, {.time = 10, .alpha = 1.f, .onComplete = fn}); }},
        {"io completion",
         [&](std::function<void()> fn) {
             rt().http().post(server.base() + "x", "", [fn](const HttpResult&) { fn(); });
             rt().pollIo(3000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string next = rt().scenes().current() == "a" ? "b" : "a";
        const std::string old = rt().scenes().current();
        log.clear();
        touches = 0;
        c.schedule([&, next] {
            rt().scenes().gotoScene(next);
            rt().touch(Phase::Began, 1, {100, 100});
            rt().settle(); // refused: still inside the callback
            log.push_back("callback returns");
        });
        run(20);
        std::erase(log, "create " + next);
        EXPECT_EQ(log,
                  (std::vector<std::string>{"callback returns", "exit " + old, "enter " + next, "touch"}));
        EXPECT_EQ(touches, 1);
        rt().touch(Phase::Ended, 1, {100, 100}); // between frames: at once
        EXPECT_EQ(touches, 2);
    }
}

// A request started by a completion may be answered within the same poll: the scene change the
// first completion asked for has applied by then, so the second sees the screen it left as gone.
TEST_F(SceneTest, EachCompletionIsFollowedByTheSafePoint) {
    testing_support::ScriptedServer server;
    server.script("x", {200, "{}"});
    rt().scenes().define("a", logged("a"));
    rt().scenes().define("b", logged("b"));
    rt().scenes().gotoScene("a");
    rt().settle();
    std::string sceneAtSecond;
    rt().http().post(server.base() + "x", "", [&](const HttpResult&) {
        rt().scenes().gotoScene("b");
        rt().http().post(server.base() + "x", "",
                         [&](const HttpResult&) { sceneAtSecond = rt().scenes().current(); });
    });
    rt().pollIo(3000); // waits for both
    EXPECT_EQ(sceneAtSecond, "b");
}
