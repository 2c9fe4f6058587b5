// The screen recipe: what it builds in which order, and what a late answer or timer may still do.
#include "support/Fixture.h"

#include "app/appData.h"
#include "app/loading.h"
#include "app/popupgame.h"
#include "app/screen.h"

#include "platform/core/Objects.h"
#include "platform/core/Widgets.h"

using namespace platform;
using testing_support::RuntimeTest;
namespace screen = app::screen;

namespace {

class ScreenRecipe : public RuntimeTest {
  protected:
    void SetUp() override {
        // The generated pictures, so that buttons have their sizes and take touches.
        auto options = testing_support::headlessOptions();
        options.assetDir = TIDEWELL_BUILD_DIR;
        runtime = std::make_unique<Runtime>(options);
        app::Settings s;
        s.HOST = "http://127.0.0.1:9/";
        app::createAppData("Win", 320, 570, s);
        rt().scenes().define("other", {});
    }
    // Opens a scene built by the recipe and hands back its entry.
    screen::Entry open(screen::Recipe recipe) {
        auto start = recipe.start;
        recipe.start = [this, start](screen::Entry& e) {
            entry = e;
            if (start) start(e);
        };
        rt().scenes().define("screen", screen::scene(std::move(recipe)));
        rt().scenes().gotoScene("screen");
        rt().settle();
        return entry;
    }
    void leave() {
        rt().scenes().gotoScene("other");
        rt().settle();
    }
    // The first picture inside each child group of the screen, bottom to top.
    std::vector<std::string> layers() {
        std::vector<std::string> out;
        for (DisplayObject* child : entry.view()->children()) {
            std::string first = "?";
            if (auto* g = dynamic_cast<Group*>(child))
                for (DisplayObject* c : g->children())
                    if (auto* img = dynamic_cast<Image*>(c)) {
                        first = img->path;
                        break;
                    }
            out.push_back(first);
        }
        return out;
    }
    screen::Entry entry;
};

TEST_F(ScreenRecipe, BuildsTheChromeInOrderWithTheOverlayLast) {
    struct Case {
        screen::Top top;
        bool messages;
        std::vector<std::string> layers;
    } cases[] = {
        {screen::Top::HomeArt,
         false,
         {"assets/BG.jpg", "assets/home/bpl-logo.png", "assets/footer/footer1.png", "content",
          "assets/loading.png"}},
        {screen::Top::ProfileBar,
         true,
         {"assets/BG.jpg", "assets/profile/bar.png", "assets/footer/footer1.png", "content",
          "assets/game/message3.png", "assets/loading.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages);
        open({.top = c.top,
              .content =
                  [](screen::Entry&) {
                      auto g = newGroup();
                      newImage(g, "content");
                      return g;
                  },
              .messages = c.messages});
        EXPECT_EQ(layers(), c.layers);
        // The screen's own overlay is the current one, not the message layer's beneath it.
        EXPECT_EQ(app::loading::current().ref(), entry.overlay().ref());
        leave();
        EXPECT_EQ(entry.view()->numChildren(), 0u);
    }
}

// A popup built after the screen (a score card) goes below the screen's overlay: a shown overlay
// still stops every touch on it.
TEST_F(ScreenRecipe, APopupAddedLaterGoesBelowTheOverlay) {
    open({.messages = true});
    int taps = 0;
    auto card = newGroup();
    auto button = newButton(
        card, {.id = "card", .defaultFile = "assets/bt-close.png", .onEvent = [&](const ButtonEvent& e) {
                   if (e.phase == Phase::Ended) ++taps;
               }});
    const Vec2 at{float(app::appData().xCo), float(app::appData().yCo)};
    button->setPosition(at.x, at.y);
    entry.addBelowOverlay(card);
    auto children = entry.view()->children();
    ASSERT_GE(children.size(), 2u);
    EXPECT_EQ(children.back(), entry.overlay().get());
    EXPECT_EQ(children[children.size() - 2], card.get());
    app::loading::showLoad(true);
    rt().tapAt(at);
    EXPECT_EQ(taps, 0);
    app::loading::showLoad(false);
    rt().tapAt(at);
    EXPECT_EQ(taps, 1);
}

// An answer that arrives after its screen was left still does its appData part; its screen part
// and any timer it starts for that screen never run, whichever scene is current by then.
TEST_F(ScreenRecipe, ALateAnswerDoesItsSharedPartOnly) {
    open({});
    std::vector<std::string> log;
    auto done = entry.reply<int>([&](int a) { log.push_back("always " + std::to_string(a)); },
                                 [&](int a) {
                                     log.push_back("here " + std::to_string(a));
                                     entry.after(10, [&] { log.push_back("timer"); });
                                 });
    done(1);
    run(20);
    EXPECT_EQ(log, (std::vector<std::string>{"always 1", "here 1", "timer"}));
    log.clear();
    leave();
    done(2);
    entry.after(10, [&] { log.push_back("late timer"); }); // made while "other" is current
    entry.guard([&] { log.push_back("guarded"); })();
    entry.leaveTo("screen"); // a back press of a screen that is gone opens nothing
    rt().settle();
    run(20);
    EXPECT_EQ(log, (std::vector<std::string>{"always 2"}));
    EXPECT_EQ(rt().scenes().current(), "other");
    EXPECT_FALSE(entry.live());
}

TEST_F(ScreenRecipe, BackClearsTheScreenAndOpensHome) {
    rt().scenes().define("home", {});
    open({.top = screen::Top::ProfileBar, .sceneName = "register"});
    EXPECT_EQ(app::appData().scene, "register");
    auto back = findShown("back");
    ASSERT_TRUE(back);
    const Rect2 b = back->contentBounds();
    rt().tapAt({b.x + b.w / 2, b.y + b.h / 2});
    run(200);
    EXPECT_EQ(rt().scenes().current(), "home");
    EXPECT_EQ(app::appData().scene, "");
    EXPECT_EQ(entry.view()->numChildren(), 0u);
}

} // namespace
