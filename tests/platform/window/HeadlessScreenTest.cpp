// The headless screen the driver's shots come from.
#include "platform/render/RenderFixture.h"

using namespace platform;
using namespace render_testing;

TEST(HeadlessScreen, AScreenKeptAcrossRuntimesShowsTheNewRuntimesPictures) {
    const std::string dir = fixtureDir("rerun");
    auto solid = [&](Uint32 argb) {
        SDL_Surface* px = SDL_CreateRGBSurfaceWithFormat(0, 20, 20, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_FillRect(px, nullptr, argb);
        IMG_SavePNG(px, (dir + "/assets/p.png").c_str());
        SDL_FreeSurface(px);
    };
    // Declared outside the loop so that it outlives each Runtime. Anything it kept by file name
    // from the first run would show red again in the second.
    std::unique_ptr<HeadlessScreen> screen;
    for (auto [argb, want] : {std::pair{0xFFFF0000u, RED}, std::pair{0xFF00FF00u, GREEN}}) {
        solid(argb); // the same file, rewritten between the runs
        RuntimeOptions o;
        o.device = DeviceProfile{"test", "Win", "Test", 640, 960, "simulator"};
        o.contentWidth = 320, o.contentHeight = 480, o.assetDir = dir;
        Runtime rt(o);
        if (!screen) screen = std::make_unique<HeadlessScreen>(640, 960, rt.screenFit());
        auto img = newImage(rt.stage().scenesLayer(), "assets/p.png");
        img->setPosition(160, 240);
        screen->draw(rt.stage(), rt.assets());
        // Content is 320 by 480 on 640 by 960 pixels, a scale of 2, so the picture's centre at
        // (160, 240) lands on pixel (320, 480).
        EXPECT_TRUE(near(pixelAt(screen->surface(), 320, 480), want));
    }
}

TEST(HeadlessScreen, SavesAReadablePngAndFailsCleanlyOnABadPath) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "the headless screen must not need video";
    const std::string dir = fixtureDir("png");
    Screen s(640, 960, 320, 570);
    auto r = newRect(s.layer(), 100, 200, 40, 20);
    r->setFillColor(1, 0, 0);
    s.draw();
    const std::string file = dir + "/shot.png";
    ASSERT_TRUE(s.screen->savePng(file)) << s.screen->error();
    EXPECT_EQ(s.screen->error(), "");
    SurfacePtr back(IMG_Load(file.c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->w, 640);
    EXPECT_EQ(back->h, 960);
    // The pixel format of a loaded PNG is up to SDL_image, so it is converted to a known one
    // before pixels are read.
    SurfacePtr argb(SDL_ConvertSurfaceFormat(back.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    Letterbox f = s.rt->screenFit();
    // The scale is min(640 / 320, 960 / 570) = 1.684, which leaves bars of about 50.5 pixels left
    // and right and none above. The rect's centre (100, 200) is thus read at pixel (218, 336), and
    // (10, 10) below lies in the left bar.
    EXPECT_TRUE(near(pixelAt(argb.get(), int(f.offsetX + 100 * f.scale), int(200 * f.scale)), RED));
    EXPECT_TRUE(near(pixelAt(argb.get(), 10, 10), BLACK));

    EXPECT_FALSE(s.screen->savePng("/nonexistent-dir/shot.png"));
    EXPECT_NE(s.screen->error(), "");
    EXPECT_FALSE(fs::exists("/nonexistent-dir/shot.png"));
}
