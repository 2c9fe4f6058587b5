/*
 * The test steps one message layer through a series of codes and checks which picture is visible
 * and whether touches reach the table beneath. It ends by showing the loading overlay, which is
 * separate from the layer.
 */
#include "support/Fixture.h"

#include "app/appData.h"
#include "app/loading.h"
#include "app/popupgame.h"

#include "platform/core/Objects.h"

using namespace platform;
namespace popupgame = app::popupgame;

class Popupgame : public testing_support::RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        app::Settings s;
        s.team_name_default = "Moravel United";
        app::createAppData("Win", 320, 570, s);
    }
    // Only direct children count, and the kind is checked before the static_cast, which would be
    // invalid on anything but an Image.
    std::vector<std::string> shownImages(const Handle<Group>& g) {
        std::vector<std::string> out;
        for (DisplayObject* c : g->children())
            if (c->kind() == Kind::Image && c->isShown()) out.push_back(static_cast<Image*>(c)->path);
        return out;
    }
};

TEST_F(Popupgame, OneMessageAtATimeAndTheLayerBlocksTouches) {
    int table = 0;
    auto zone = newRect({}, 160, 400, 320, 300);
    // The zone is fully transparent, so it is marked hit-testable to go on receiving taps.
    zone->alpha = 0, zone->isHitTestable = true;
    // Only Began raises the count, and the raised count makes the handler return true; other
    // phases return false.
    zone->onTouch = [&](const TouchEvent& e) { return e.phase == Phase::Began && ++table; };
    auto layer = popupgame::create();
    auto screenOverlay = app::loading::create(); // made after the layer's: showLoad acts on it
    struct Step {
        int code;
        bool layerShown;
        std::vector<std::string> images;
    } steps[] = {
        {3, true, {"assets/game/message3.png"}},
        {2, true, {"assets/game/message2.png"}},
        {1, true, {"assets/game/message1.png"}},
        {0, true, {"assets/game/messagego.png"}},
        {-1, false, {}},
        {30, true, {"assets/game/messagetime.png"}},
        {9, true, {"assets/game/next.png"}},
        {6, true, {"assets/game/over.png"}},
    };
    for (const Step& s : steps) {
        popupgame::showPopup(s.code);
        EXPECT_EQ(layer->isVisible, s.layerShown) << s.code;
        EXPECT_EQ(shownImages(layer), s.images) << s.code;
        // The count runs on across steps, so the difference is compared: 0 under a shown layer, 1
        // after code -1 hides it.
        int before = table;
        rt().tapAt({160, 400});
        EXPECT_EQ(table - before, s.layerShown ? 0 : 1) << s.code;
    }
    app::loading::showLoad(true);
    EXPECT_TRUE(screenOverlay->isVisible);
}
