// The back key (Esc at the window) and the profile bar: it presses the bar's back button as a
// finger would, so whatever would stop the finger stops the key.
#include "support/Fixture.h"

#include "app/appData.h"
#include "app/chrome.h"
#include "app/loading.h"

#include "platform/core/Objects.h"

using namespace platform;

class ProfileBarBackKey : public testing_support::RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        app::Settings s;
        std::string error;
        ASSERT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
        app::createAppData("Win", 320, 570, s);
    }
};

TEST_F(ProfileBarBackKey, EscGoesBackThroughTheButtonWhileTheBarExists) {
    int backs = 0;
    auto bar = app::profileBar::create([&] { ++backs; });
    EXPECT_TRUE(rt().device().dispatchBackKey());
    rt().step(98);
    EXPECT_EQ(backs, 0); // the button's own delay before its action
    rt().step(2);
    EXPECT_EQ(backs, 1);

    app::loading::create();
    app::loading::showLoad(true);
    rt().device().dispatchBackKey();
    run(300);
    EXPECT_EQ(backs, 1); // the overlay swallows the press, as it does a finger's
    app::loading::showLoad(false);

    remove(bar);
    rt().settle();
    EXPECT_FALSE(rt().device().dispatchBackKey());
    run(300);
    EXPECT_EQ(backs, 1);
}

TEST_F(ProfileBarBackKey, TheNewestBarTakesTheKey) {
    int first = 0, second = 0;
    app::profileBar::create([&] { ++first; });
    app::profileBar::create([&] { ++second; });
    rt().device().dispatchBackKey();
    run(300);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}
