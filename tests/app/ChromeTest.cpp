// Screen chrome: the profile bar's name and picture, and the loading overlay.
#include "support/Fixture.h"
#include "support/PictureFiles.h"
#include "support/ScriptedServer.h"

#include "app/appData.h"
#include "app/chrome.h"
#include "app/contentArea.h"
#include "app/loading.h"

#include "platform/core/Objects.h"
#include "platform/net/Digest.h"
#include "platform/net/Http.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

using namespace platform;
using testing_support::RuntimeTest;
using testing_support::ScriptedServer;

namespace {

// An 8x8 PNG's bytes, written by SDL_image through a file of this process's own: tests run side by
// side, and one file for all of them would be rewritten under another's reader.
std::string facePng() {
    const std::string path = ::testing::TempDir() + "/face-" + std::to_string(::getpid()) + ".png";
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(s, nullptr, 0xFF3366CC);
    IMG_SavePNG(s, path.c_str());
    SDL_FreeSurface(s);
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    std::remove(path.c_str());
    return bytes.str();
}

} // namespace

TEST(ProfileBarName, FirstWordOfTheFacebookName) {
    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {
        {"Somchai Jaidee", "Somchai"},
        {"Somchai", "Somchai"},
        {" Somchai Jaidee", "Somchai"},
        {"  Two", ""},
        {"", ""},
        {"สมชาย ใจดี", "สมชาย"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::profileBar::firstName(c.name), c.shown) << c.name;
}

TEST(ProfileBarName, PictureFileNameMixesTimeKeyAndUser) {
    EXPECT_EQ(app::profileBar::pictureFileName(1700000000, "k", "42"), md5Hex("1700000000k42") + ".jpg");
}

class Chrome : public RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        app::Settings s;
        std::string error;
        ASSERT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
        settings = s;
        app::createAppData("Win", 320, 570, s);
    }
    void settleIo() {
        for (int i = 0; i < 20 && (rt().ioBusy() || i < 2); ++i) {
            rt().pollIo(3000);
            rt().step(1000.0 / 60.0);
        }
    }
    app::Settings settings;
};

TEST_F(Chrome, ShowLoadActsOnTheOverlayMadeLast) {
    app::loading::showLoad(true); // none yet: nothing happens
    auto first = app::loading::create();
    auto second = app::loading::create();
    app::loading::showLoad(true);
    EXPECT_FALSE(first->isVisible);
    EXPECT_TRUE(second->isVisible);
    remove(second);
    app::loading::showLoad(true); // the current one is gone: nothing happens
    EXPECT_FALSE(first->isVisible);
}

TEST_F(Chrome, AVisibleOverlaySwallowsTheBackButton) {
    int backs = 0;
    app::profileBar::create([&] { ++backs; });
    app::loading::create();
    auto back = findShown("back");
    ASSERT_TRUE(back);
    app::loading::showLoad(true);
    rt().tapAt(back->contentCenter());
    run(300);
    EXPECT_EQ(backs, 0);
    app::loading::showLoad(false);
    rt().tapAt(back->contentCenter());
    rt().step(98);
    EXPECT_EQ(backs, 0);
    rt().step(2);
    EXPECT_EQ(backs, 1);
}

TEST_F(Chrome, ProfilePictureShowsOnlyWhileItsBarExists) {
    // A small JPEG-named PNG as the picture answer (the loader reads the content, not the name).
    const std::string face = facePng();

    ScriptedServer graph;
    graph.script("10001/picture", {200, face, "image/png"});
    app::AppData& a = app::appData();
    a.graph_base = graph.base();
    a.user_id = "10001";
    a.user_name = "Somchai Jaidee";

    auto countPictures = [&] {
        int n = 0;
        rt().stage().walk([&](DisplayObject& o) {
            if (o.kind() == Kind::Image && static_cast<Image&>(o).path.rfind(rt().http().tempDir(), 0) == 0)
                ++n;
            return true;
        });
        return n;
    };

    app::profileBar::create([] {});
    settleIo();
    EXPECT_EQ(countPictures(), 1);
    EXPECT_EQ(graph.bodies("10001/picture").size(), 1u);

    auto late = app::profileBar::create([] {});
    remove(late); // gone before its picture arrives
    settleIo();
    EXPECT_EQ(countPictures(), 1);

    a.user_id = "";
    app::profileBar::create([] {});
    settleIo();
    EXPECT_EQ(graph.bodies("10001/picture").size(), 2u); // no fetch without a user
}

// What is no picture, or one we refuse to decode, leaves the placeholder just as a failed fetch:
// no image is made for it.
TEST_F(Chrome, AProfilePictureThatCannotBeShownLeavesThePlaceholder) {
    const std::string face = facePng();
    const std::string whole = face;

    struct Case {
        const char* what;
        ScriptedServer::Reply reply;
    } cases[] = {
        {"not found", {404, whole, "image/png"}},
        {"an error page", {200, "<html>error</html>", "text/html"}},
        {"10000 x 10000 declared", {200, testing_support::pngDeclaring(10000, 10000), "image/png"}},
        {"cut short", {200, whole.substr(0, whole.size() - 8), "image/png"}},
    };
    app::AppData& a = app::appData();
    a.user_id = "10001";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer graph;
        graph.script("10001/picture", c.reply);
        a.graph_base = graph.base();
        auto bar = app::profileBar::create([] {});
        settleIo();
        ASSERT_EQ(graph.bodies("10001/picture").size(), 1u);
        int pictures = 0;
        rt().stage().walk([&](DisplayObject& o) {
            pictures +=
                o.kind() == Kind::Image && static_cast<Image&>(o).path.rfind(rt().http().tempDir(), 0) == 0;
            return true;
        });
        EXPECT_EQ(pictures, 0);
        remove(bar);
        rt().step(1000.0 / 60.0);
    }
}

// The bar picture is drawn for the 360-wide screen; on a 320-wide one its ends run past the edges,
// and the back button and the picture placeholder must not go with them.
TEST(ProfileBar, BothEndsLieInsideTheScreenOnEveryDevice) {
    for (const DeviceProfile& device : deviceProfiles()) {
        SCOPED_TRACE(device.name);
        const app::ContentArea area = app::chooseContentArea(device);
        RuntimeOptions o = testing_support::headlessOptions(area.width, area.height);
        o.device = device;
        o.assetDir = TIDEWELL_BUILD_DIR; // the real pictures, so the ends have their real sizes
        o.imageSuffixes = app::imageSuffixes();
        Runtime runtime(o);
        app::Settings s;
        std::string error;
        ASSERT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
        app::createAppData(device.platformName, area.width, area.height, s);
        app::profileBar::create([] {});

        Handle<DisplayObject> back = findShown("back");
        Handle<DisplayObject> thumb;
        runtime.stage().walk([&](DisplayObject& obj) {
            if (obj.kind() == Kind::Image && static_cast<Image&>(obj).path == "assets/profile/thump.png")
                thumb = Handle<DisplayObject>(obj.ref());
            return true;
        });
        ASSERT_TRUE(back && thumb);
        for (DisplayObject* end : {back.get(), thumb.get()}) {
            const Rect2 b = end->contentBounds();
            ASSERT_FALSE(b.empty());
            EXPECT_GE(b.x, 0) << end->id;
            EXPECT_LE(b.x + b.w, area.width) << end->id;
            EXPECT_GE(b.y, 0) << end->id;
        }
        // The two ends keep their places on the screen that shows the bar picture whole.
        if (area.width == 360) {
            EXPECT_FLOAT_EQ(back->contentCenter().x, 180 - 149);
            EXPECT_FLOAT_EQ(thumb->contentCenter().x, 180 + 149);
        }
    }
}
