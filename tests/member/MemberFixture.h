#pragma once
// The member screens in a headless runtime with the generated pictures (so buttons take touches),
// the game's scene table, and a scripted campaign server on a loopback port.
#include "support/Fixture.h"
#include "support/ScriptedGraph.h"
#include "support/ScriptedServer.h"

#include "app/appData.h"
#include "app/loading.h"
#include "app/popupgame.h"
#include "main/startup.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/net/Facebook.h"

#include <string>

namespace testing_support {

class MemberScreens : public ::testing::Test {
  protected:
    // A fresh runtime and campaign server on the device.
    void open(const std::string& device = "desktop") {
        runtime.reset();
        server = std::make_unique<ScriptedServer>();
        graph = std::make_unique<ScriptedGraph>();
        auto o = headlessOptions();
        o.device = *platform::deviceProfile(device);
        o.assetDir = TIDEWELL_BUILD_DIR;
        runtime = std::make_unique<platform::Runtime>(o);
        app::Settings s;
        std::string error;
        EXPECT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
        s.HOST = server->base();
        s.graph_base = graph->base();
        app::createAppData(o.device.platformName, o.contentWidth, o.contentHeight, s);
        rt().facebook().configure({.graphBase = graph->base(),
                                   .www = "https://www.facebook.test/",
                                   .clientToken = s.fb_client_token});
        tidewell::defineScenes(rt().scenes());
    }
    void TearDown() override { runtime.reset(); }
    platform::Runtime& rt() { return *runtime; }
    void go(const std::string& scene) {
        rt().scenes().gotoScene(scene);
        rt().settle();
    }
    // Frames of 1/60 s for ms of virtual time, waiting for requests in flight before each.
    void run(double ms) {
        for (double t = 0; t < ms; t += 1000.0 / 60.0) {
            rt().pollIo(rt().ioBusy() ? 3000 : 0);
            rt().step(1000.0 / 60.0);
        }
    }
    // A touch at the centre of the topmost shown object with that id, as the driver's `tap`.
    bool tap(const std::string& id) {
        auto obj = platform::findShown(id);
        if (!obj) return false;
        const platform::Rect2 b = obj->contentBounds();
        rt().tapAt({b.x + b.w / 2, b.y + b.h / 2});
        return true;
    }
    bool overlayShown() {
        auto o = app::loading::current();
        return o && o->isVisible;
    }
    bool promptShown() {
        auto p = app::popupgame::prompt();
        return p && p->isShown();
    }
    std::unique_ptr<ScriptedServer> server = std::make_unique<ScriptedServer>();
    std::unique_ptr<ScriptedGraph> graph = std::make_unique<ScriptedGraph>();
    std::unique_ptr<platform::Runtime> runtime;
};

} // namespace testing_support
