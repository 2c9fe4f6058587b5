#include "support/Fixture.h"

#include "app/appData.h"
#include "main/startup.h"

#include "platform/core/Objects.h"

using namespace platform;
using testing_support::RuntimeTest;

namespace {
app::Settings devSettings() {
    app::Settings s;
    std::string error;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
    return s;
}
} // namespace

class Startup : public RuntimeTest {};

TEST_F(Startup, OpensTheBootSceneAndSuspendDuringPlayReturnsToIt) {
    tidewell::start(rt(), devSettings());
    EXPECT_EQ(rt().scenes().current(), "loaddata");
    EXPECT_TRUE(rt().device().multitouch);
    EXPECT_TRUE(rt().device().statusBarHidden);
    EXPECT_TRUE(rt().device().pushKinds.empty()); // a desktop asks for no notifications

    bool stageEntered = false;
    rt().scenes().define("stage", {.enter = [&](Group&) {
                             stageEntered = true;
                             app::appData().scene = "game";
                         }});
    struct Case {
        SystemEvent event;
        bool inStage;
        const char* after;
    } cases[] = {
        {SystemEvent::Suspend, true, "loaddata"},
        {SystemEvent::Resume, true, "loaddata"},
        {SystemEvent::Suspend, false, "stage"},
        {SystemEvent::Resume, false, "stage"},
    };
    for (const Case& c : cases) {
        rt().scenes().gotoScene("stage");
        rt().settle();
        ASSERT_TRUE(stageEntered);
        // Entering set the field to "game"; clearing it leaves the same scene on show but no stage
        // in play, so the events must change nothing.
        if (!c.inStage) app::appData().scene = "";
        rt().device().dispatchSystemEvent(c.event);
        EXPECT_EQ(rt().scenes().current(), c.after);
    }
}

TEST_F(Startup, IPhoneAsksForNotifications) {
    // The fixture's runtime goes first, so that two never exist together.
    runtime.reset();
    auto o = testing_support::headlessOptions();
    o.device = *deviceProfile("iphone5");
    runtime = std::make_unique<Runtime>(o);
    tidewell::start(rt(), devSettings());
    EXPECT_EQ(rt().device().pushKinds, (std::vector<std::string>{"badge", "sound", "alert"}));
    EXPECT_EQ(app::appData().DeviceType, 33);
}
