#pragma once
// A headless runtime with the shared record on a 320 x 570 content area, and one stage's table.
#include "play/StageHarness.h"

#include "support/Fixture.h"

#include <algorithm>
#include <memory>

namespace testing_support {

class TableTest : public RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        rt().device().setMultitouch(true);
        app::createAppData("Win", 320, 570, app::Settings{});
        play::gameData().reset();
    }
    void TearDown() override {
        rig.reset();
        RuntimeTest::TearDown();
    }

    // The stage built and playing, its world running, with no ball yet.
    StageRig& build(int stage, int slots = 0) {
        rig = std::make_unique<StageRig>(stage, slots);
        rig->startPlay(false);
        return *rig;
    }
    // A point given as an offset from the centre of the content area.
    static platform::Vec2 at(float dx, float dy) {
        const app::AppData& a = app::appData();
        return {float(a.xCo) + dx, float(a.yCo) + dy};
    }
    platform::Vec2 offsetOf(platform::BodyId b) const {
        platform::Vec2 p = rig->physics->position(b);
        return {p.x - float(app::appData().xCo), p.y - float(app::appData().yCo)};
    }
    float rotationOf(int flipper) const {
        return rig->physics->rotation(rig->flippers.flipper(flipper).body);
    }
    int effectCount(int code) const {
        return int(std::count(rig->ops.effects.begin(), rig->ops.effects.end(), code));
    }

    std::unique_ptr<StageRig> rig;
};

} // namespace testing_support
