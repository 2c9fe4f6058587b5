#pragma once
// A results or information screen against a scripted campaign server on a loopback port, with the
// generated pictures so that buttons have their sizes and take touches.
#include "support/Fixture.h"
#include "support/ScriptedServer.h"

#include "app/appData.h"
#include "app/loading.h"
#include "screens/scenes.h"

#include "platform/core/Objects.h"
#include "platform/core/Widgets.h"

#include <string>
#include <vector>

namespace screens_test {

using namespace platform;

class ScreensTest : public testing_support::RuntimeTest {
  protected:
    void SetUp() override {
        auto options = testing_support::headlessOptions();
        options.device = *deviceProfile(device);
        options.assetDir = TIDEWELL_BUILD_DIR;
        runtime = std::make_unique<Runtime>(options);
        // One second later at every reading: each visit names its pictures anew, as visits a few
        // seconds apart do.
        rt().epochClock = [this] { return int64_t(1700000000) + seconds++; };
        app::Settings s;
        s.HOST = server.base();
        s.KEYMD5 = "key";
        s.force = "471";
        app::createAppData("Win", 320, 570, s);
        app::appData().embedfont = "sans-serif";
        Scenes& sc = rt().scenes();
        sc.define("home", {});
        sc.define("game", {});
        sc.define("gameover", screens::gameover());
        sc.define("ranking", screens::ranking());
        sc.define("winner", screens::winner());
        sc.define("prizesrules", screens::prizesrules());
        sc.define("howtoplay", screens::howtoplay());
    }
    void TearDown() override { runtime.reset(); }

    void open(const std::string& scene) {
        rt().scenes().gotoScene(scene);
        rt().settle();
        settleIo();
    }
    // Runs frames until every request has been answered and handled.
    void settleIo() {
        for (int i = 0; i < 60 && (rt().ioBusy() || i < 3); ++i) {
            rt().pollIo(3000);
            rt().step(1000.0 / 60.0);
        }
    }
    bool overlayShown() {
        auto o = app::loading::current();
        return o && o->isVisible;
    }
    bool shown(const std::string& id) { return bool(findShown(id)); }
    // Taps the middle of the shown object with this id; false when there is none.
    bool tap(const std::string& id) {
        auto o = findShown(id);
        if (!o) return false;
        const Rect2 b = o->contentBounds();
        rt().tapAt({b.x + b.w / 2, b.y + b.h / 2});
        run(150);
        settleIo();
        return true;
    }
    void tapAt(Vec2 p) {
        rt().tapAt(p);
        run(150);
        settleIo();
    }
    std::string textOf(const std::string& id) {
        auto t = findShown(id);
        auto* text = t ? dynamic_cast<Text*>(t.get()) : nullptr;
        return text ? text->text() : "<none>";
    }
    // Every shown text with this id, bottom to top.
    std::vector<std::string> texts(const std::string& id) {
        std::vector<std::string> out;
        rt().stage().walk([&](DisplayObject& o) {
            if (!o.isVisible) return false;
            if (auto* t = dynamic_cast<Text*>(&o); t && t->id == id && t->isShown()) out.push_back(t->text());
            return true;
        });
        return out;
    }
    // Every shown text of the screen.
    std::vector<std::string> allTexts() {
        std::vector<std::string> out;
        rt().stage().walk([&](DisplayObject& o) {
            if (!o.isVisible) return false;
            if (auto* t = dynamic_cast<Text*>(&o); t && t->isShown()) out.push_back(t->text());
            return true;
        });
        return out;
    }
    // Shown images by asset or file path.
    int images(const std::string& path) {
        int n = 0;
        rt().stage().walk([&](DisplayObject& o) {
            if (!o.isVisible) return false;
            if (auto* i = dynamic_cast<Image*>(&o); i && i->path == path && i->isShown()) ++n;
            return true;
        });
        return n;
    }
    ScrollView* scrollView() {
        ScrollView* found = nullptr;
        rt().stage().walk([&](DisplayObject& o) {
            if (auto* s = dynamic_cast<ScrollView*>(&o); s && s->isShown()) found = s;
            return true;
        });
        return found;
    }
    // The pictures inside the shown scroll view.
    std::vector<Image*> scrolledPictures() {
        std::vector<Image*> out;
        if (ScrollView* v = scrollView())
            for (DisplayObject* c : v->content()->children())
                if (auto* i = dynamic_cast<Image*>(c)) out.push_back(i);
        return out;
    }
    testing_support::ScriptedServer server;
    int64_t seconds = 0;
    std::string device = "desktop"; // the simulated device, set before SetUp
};

} // namespace screens_test
