/*
 * Checks the in-play display through real display objects: the fixture creates app data for a 320
 * by 570 screen, and each test builds the display, then reads back its shown texts or taps through
 * it.
 */
#include "support/Fixture.h"

#include "app/appData.h"
#include "app/loading.h"
#include "play/interfaceGameLife.h"

#include "platform/core/Objects.h"

using namespace platform;
namespace hud = play::interfaceGameLife;

class Hud : public testing_support::RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        app::Settings s;
        s.team_name_default = "Moravel United";
        app::createAppData("Win", 320, 570, s);
    }
    // Takes direct children only, in group order, and skips hidden ones, so the expected lists
    // also fix the order of the texts.
    std::vector<std::string> shownTexts(const Handle<Group>& g) {
        std::vector<std::string> out;
        for (DisplayObject* c : g->children())
            if (c->kind() == Kind::Text && c->isShown()) out.push_back(static_cast<Text*>(c)->text());
        return out;
    }
};

TEST_F(Hud, HudWritesPlainNumbersToTheDisplayBuiltLast) {
    app::appData().countplay = "0";
    auto first = hud::create();
    EXPECT_EQ(shownTexts(first), (std::vector<std::string>{" x 0", "0", "Moravel United", "30"}));
    auto second = hud::create();
    // The update calls name no display; the first one must keep its score of 0 and its 30 seconds.
    hud::updateTime(0);
    hud::updateScore(3000);
    EXPECT_EQ(shownTexts(second), (std::vector<std::string>{" x 0", "3000", "Moravel United", "0"}));
    EXPECT_EQ(shownTexts(first), (std::vector<std::string>{" x 0", "0", "Moravel United", "30"}));
}

TEST_F(Hud, TouchesPassThroughTheHudToTheZonesBelow) {
    int zone = 0;
    auto left = newRect({}, 80, 380, 160, 570);
    left->alpha = 0, left->isHitTestable = true;
    // Only Began counts, so later phases of the same tap add nothing.
    left->onTouch = [&](const TouchEvent& e) { return e.phase == Phase::Began && ++zone; };
    hud::create();
    rt().tapAt({10, 285 + 80}); // on the left touch hint
    EXPECT_EQ(zone, 1);
}
