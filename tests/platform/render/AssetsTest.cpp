// Pictures are sized from their files' headers, decoded only when drawn and at the size drawn, and
// let go when no longer drawn.
#include "platform/render/Assets.h"
#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/render/RenderFixture.h"
#include "platform/window/HeadlessScreen.h"
#include "support/PictureFiles.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using testing_support::pngDeclaring;
namespace fs = std::filesystem;

namespace {

std::string fixtureDir(const std::string& name) {
    fs::path d = fs::temp_directory_path() / ("tidewell-assets-" + name);
    fs::remove_all(d);
    fs::create_directories(d / "assets");
    return d.string();
}

// A picture of one colour, as PNG or JPEG.
void writePicture(const std::string& file, int w, int h, Uint32 argb = 0xFF2080C0u) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(s, nullptr, argb);
    const bool jpeg = file.ends_with(".jpg");
    ASSERT_EQ(jpeg ? IMG_SaveJPG(s, file.c_str(), 90) : IMG_SavePNG(s, file.c_str()), 0) << IMG_GetError();
    SDL_FreeSurface(s);
}

// A file whose first bytes are a good header and the rest is not a picture.
void cutShort(const std::string& from, const std::string& to, size_t keep) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(to, std::ios::binary) << bytes.substr(0, keep) << std::string(4096, '\x55');
}

std::string readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// A picture of noise (so its data is long and every cut falls inside it).
void writeNoise(const std::string& file, int w, int h) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    uint32_t v = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            v = v * 1103515245u + 12345u;
            static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x] = 0xFF000000u | (v >> 8);
        }
    const bool jpeg = file.ends_with(".jpg");
    ASSERT_EQ(jpeg ? IMG_SaveJPG(s, file.c_str(), 90) : IMG_SavePNG(s, file.c_str()), 0) << IMG_GetError();
    SDL_FreeSurface(s);
}

struct Screen {
    std::unique_ptr<Runtime> rt;
    std::unique_ptr<HeadlessScreen> screen;
    explicit Screen(const std::string& dir) {
        RuntimeOptions o;
        o.device = DeviceProfile{"test", "Win", "Test", 320, 480, "simulator"};
        o.contentWidth = 320;
        o.contentHeight = 480;
        o.headless = true;
        o.assetDir = dir;
        rt = std::make_unique<Runtime>(o);
        screen = std::make_unique<HeadlessScreen>(320, 480, rt->screenFit());
    }
    void draw() {
        rt->settle();
        screen->draw(rt->stage(), rt->assets());
    }
    Uint32 at(int x, int y) const {
        SDL_Surface* s = screen->surface();
        return static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x] & 0xFFFFFF;
    }
    void wait(double ms) {
        const double end = rt->now() + ms;
        while (rt->now() < end)
            rt->step(1000.0 / 60.0);
    }
};

int readHeaderWidth(const std::string& file) {
    SDL_Surface* s = IMG_Load(file.c_str());
    const int w = s ? s->w : 0;
    SDL_FreeSurface(s);
    return w;
}

bool near(Uint32 got, Uint32 want, int tolerance = 6) {
    for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) >
            tolerance)
            return false;
    return true;
}

} // namespace

// Making the objects of a screen (as every headless run does) decodes nothing; drawing them does.
TEST(Assets, ObjectsAreSizedFromTheHeaderAndPixelsWaitForTheFirstDraw) {
    const std::string dir = fixtureDir("header");
    writePicture(dir + "/assets/a.png", 30, 20);
    writePicture(dir + "/assets/b.jpg", 48, 36);
    Screen s(dir);
    auto a = newImage(s.rt->stage().scenesLayer(), "assets/a.png");
    auto b = newImage(s.rt->stage().scenesLayer(), "assets/b.jpg");
    EXPECT_EQ(a->width(), 30);
    EXPECT_EQ(a->height(), 20);
    EXPECT_EQ(b->width(), 48);
    EXPECT_EQ(b->height(), 36);
    EXPECT_EQ(s.rt->assets().decodedBytes(), 0u);
    a->setPosition(100, 100);
    b->setPosition(200, 200);
    s.draw();
    EXPECT_GT(s.rt->assets().decodedBytes(), 0u);
    EXPECT_TRUE(near(s.at(100, 100), 0x2080C0));
    EXPECT_TRUE(near(s.at(200, 200), 0x2080C0));
}

// libjpeg shrinks by halves while decoding: the decode is the smallest such size that still
// holds the pixels asked for, never smaller, and a later, larger need decodes it again.
TEST(Assets, AJpegIsDecodedAtTheSmallestHalvingThatHoldsWhatIsDrawn) {
    const std::string dir = fixtureDir("jpeg");
    const std::string file = dir + "/assets/bg.jpg";
    writePicture(file, 400, 300);
    struct Case {
        int needW, needH, decodedW, decodedH;
    } cases[] = {
        {0, 0, 400, 300},     {400, 300, 400, 300}, {201, 100, 400, 300},
        {200, 150, 200, 150}, {199, 151, 400, 300}, {100, 75, 100, 75},
        {60, 20, 100, 75},    {10, 10, 50, 38},     {900, 900, 400, 300}, // never more than the file holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.needW) + "x" + std::to_string(c.needH));
        Assets a(dir, {}, 1);
        const Picture p = a.picture(file, c.needW, c.needH);
        ASSERT_NE(p.pixels, nullptr);
        EXPECT_EQ(p.pixels->w, c.decodedW);
        EXPECT_EQ(p.pixels->h, c.decodedH);
        Uint32 px = static_cast<const Uint32*>(p.pixels->pixels)[0];
        EXPECT_EQ(px >> 24, 0xFFu);
        EXPECT_TRUE(near(px, 0x2080C0));
    }
    Assets a(dir, {}, 1);
    const Picture small = a.picture(file, 100, 75);
    EXPECT_EQ(a.picture(file, 90, 60).decode, small.decode); // held big enough: the same pixels
    const Picture large = a.picture(file, 300, 200);
    EXPECT_NE(large.decode, small.decode);
    EXPECT_EQ(large.pixels->w, 400);
    EXPECT_EQ(a.picture(file, 100, 75).decode, large.decode); // never decoded smaller again
    EXPECT_EQ(a.info(file).pixelWidth, 400);                  // the layout size is the file's
}

TEST(Assets, PixelsNotAskedForWithinTheKeepTimeAreLetGoAndDecodedAgainWhenAsked) {
    const std::string dir = fixtureDir("idle");
    const std::string file = dir + "/assets/p.png";
    writePicture(file, 16, 16);
    double now = 0;
    Assets a(dir, {}, 1);
    a.setClock([&] { return now; });
    const Picture first = a.picture(file);
    now = 1000;
    a.releaseIdle(2000);
    EXPECT_EQ(a.picture(file).decode, first.decode);
    now = 3000; // asked for at 1000: not idle yet
    a.releaseIdle(2000);
    EXPECT_GT(a.decodedBytes(), 0u);
    now = 3001;
    a.releaseIdle(2000);
    EXPECT_EQ(a.decodedBytes(), 0u);
    const Picture again = a.picture(file);
    ASSERT_NE(again.pixels, nullptr);
    EXPECT_NE(again.decode, first.decode);
}

// A screen left behind holds no pixels a few seconds on; the same picture shown again later is
// decoded again and drawn as before.
TEST(Assets, APictureNoLongerDrawnGivesItsPixelsBackAndDrawsAgainLater) {
    const std::string dir = fixtureDir("left");
    writePicture(dir + "/assets/big.png", 200, 200, 0xFFC04010u);
    Screen s(dir);
    auto img = newImage(s.rt->stage().scenesLayer(), "assets/big.png");
    img->setPosition(160, 240);
    s.draw();
    ASSERT_GT(s.rt->assets().decodedBytes(), 0u);
    remove(img);
    s.wait(1000);
    s.draw();
    EXPECT_GT(s.rt->assets().decodedBytes(), 0u); // a moment away: kept
    s.wait(5000);
    s.draw();
    EXPECT_EQ(s.rt->assets().decodedBytes(), 0u);
    auto back = newImage(s.rt->stage().scenesLayer(), "assets/big.png");
    back->setPosition(160, 240);
    s.draw();
    EXPECT_TRUE(near(s.at(160, 240), 0xC04010));
}

// A whole file whose pixel data cannot be decoded is sized by its header but draws nothing, and
// says so once.
TEST(Assets, APictureWhoseBodyIsBrokenDrawsNothingAndIsReportedOnce) {
    const std::string dir = fixtureDir("broken");
    writePicture(dir + "/good.png", 40, 40);
    writePicture(dir + "/good.jpg", 40, 40);
    // The PNG's image data overwritten with junk, its chunks still whole.
    std::string png = readBytes(dir + "/good.png");
    const size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    for (size_t i = idat + 4; i < idat + 4 + 8; ++i)
        png[i] = '\x55';
    writeBytes(dir + "/assets/bad.png", png);
    // The JPEG's first component sampled by zero, which no decoder takes.
    std::string jpg = readBytes(dir + "/good.jpg");
    const size_t sof = jpg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpg[sof + 11] = 0;
    writeBytes(dir + "/assets/bad.jpg", jpg);
    for (const char* asset : {"assets/bad.png", "assets/bad.jpg"}) {
        SCOPED_TRACE(asset);
        Screen s(dir);
        ::testing::internal::CaptureStderr();
        auto img = newImage(s.rt->stage().scenesLayer(), asset);
        img->setPosition(160, 240);
        EXPECT_EQ(img->width(), 40);
        for (int frame = 0; frame < 3; ++frame)
            s.draw();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.at(160, 240), 0u);
        const std::string line = "cannot load picture";
        ASSERT_NE(said.find(line), std::string::npos) << said;
        EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << said;
    }
}

// The renderer asks for what the picture covers on the screen: a large JPEG drawn small holds
// only the small decode.
TEST(Assets, AJpegDrawnAtAQuarterHoldsOnlyAQuarterDecode) {
    const std::string dir = fixtureDir("drawnsmall");
    writePicture(dir + "/assets/bg.jpg", 400, 300, 0xFF40A060u);
    Screen s(dir);
    auto img = newImageRect(s.rt->stage().scenesLayer(), "assets/bg.jpg", 100, 75);
    img->setPosition(160, 240);
    s.draw();
    EXPECT_EQ(s.rt->assets().decodedBytes(), size_t{100 * 75 * 4});
    EXPECT_TRUE(near(s.at(160, 240), 0x40A060));
    img->setScale(2, 2); // now it needs twice as much
    s.draw();
    EXPECT_EQ(s.rt->assets().decodedBytes(), size_t{200 * 150 * 4});
}

TEST(Assets, VariantIsTheLargestSuffixTheScaleAllowsThatExists) {
    const std::string dir = render_testing::fixtureDir("variants");
    render_testing::writeQuadrants(dir + "/assets/bg.png", 8, 6);
    render_testing::writeQuadrants(dir + "/assets/bg@2x.png", 16, 12);
    render_testing::writeQuadrants(dir + "/assets/only4@4x.png", 32, 24);
    render_testing::writeQuadrants(dir + "/assets/only4.png", 8, 6);
    const std::vector<ImageSuffix> suffixes = {{"@2x", 1.5f}, {"@4x", 3.f}};
    struct Case {
        float scale;
        const char* asset;
        const char* file;
        int pixelWidth;
    } cases[] = {
        {1.0f, "assets/bg.png", "assets/bg.png", 8},
        {1.49f, "assets/bg.png", "assets/bg.png", 8},
        {1.5f, "assets/bg.png", "assets/bg@2x.png", 16},
        {3.0f, "assets/bg.png", "assets/bg@2x.png", 16},
        {2.0f, "assets/only4.png", "assets/only4.png", 8},
        {3.0f, "assets/only4.png", "assets/only4@4x.png", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.asset) + " at " + std::to_string(c.scale));
        Assets a(dir, suffixes, c.scale);
        EXPECT_EQ(a.pathOf(c.asset), dir + "/" + c.asset);
        std::string file = a.variantOf(c.asset);
        EXPECT_EQ(file, dir + "/" + c.file);
        ImageInfo info = a.info(file);
        ASSERT_TRUE(info.ok());
        EXPECT_EQ(info.pixelWidth, c.pixelWidth);
        EXPECT_EQ(info.pixelHeight, c.pixelWidth * 3 / 4);
        ASSERT_NE(a.surface(file), nullptr);
        EXPECT_EQ(a.surface(file)->format->format, SDL_PIXELFORMAT_ARGB8888);
    }
}

TEST(Assets, MissingAndBrokenPicturesAreNotOkAndDrawNothing) {
    const std::string dir = render_testing::fixtureDir("missing");
    std::ofstream(dir + "/assets/broken.png") << "not a picture";
    for (const char* asset : {"assets/nothing.png", "assets/broken.png"}) {
        SCOPED_TRACE(asset);
        render_testing::Screen s(640, 960, 320, 480, dir);
        ::testing::internal::CaptureStdout();
        auto img = newImageRect(s.layer(), asset, 100, 100);
        img->setPosition(160, 240);
        EXPECT_FALSE(s.rt->assets().info(s.rt->assets().pathOf(asset)).ok());
        EXPECT_EQ(s.rt->assets().surface(s.rt->assets().pathOf(asset)), nullptr);
        s.draw();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(render_testing::near(s.at(160, 240), render_testing::BLACK));
    }
}

TEST(Assets, APictureThatAppearsLaterIsLoaded) {
    // A downloaded picture may be asked for before the download has written it.
    const std::string dir = render_testing::fixtureDir("later");
    Assets a(dir, {}, 1);
    const std::string file = dir + "/assets/late.png";
    EXPECT_FALSE(a.info(file).ok());
    render_testing::writeQuadrants(file, 10, 10);
    EXPECT_TRUE(a.info(file).ok());
}

// A downloaded picture saved again under its old name (two screens' downloads within one second
// share a name) shows the new file, not the pixels read from the old one.
TEST(Assets, AFileWrittenAgainUnderItsNameShowsTheNewPicture) {
    const std::string dir = fixtureDir("rewritten");
    const std::string file = dir + "/download.png";
    writePicture(file, 40, 30, 0xFF2080C0u);
    Screen s(dir);
    auto first = newImageFile(s.rt->stage().scenesLayer(), file, 40, 30);
    first->setPosition(100, 100);
    s.draw();
    ASSERT_TRUE(near(s.at(100, 100), 0x2080C0));
    platform::remove(first);
    writePicture(file, 50, 20, 0xFFC04020u);
    auto second = newImageFile(s.rt->stage().scenesLayer(), file, 40, 30);
    second->setPosition(100, 100);
    s.draw();
    EXPECT_TRUE(near(s.at(100, 100), 0xC04020));
    EXPECT_EQ(s.rt->assets().info(file).pixelWidth, 50);
}

// A picture's set is its file (the base, or the "@2x" or "@4x" the screen's scale chose) and the
// files drawn for a screen's size ("@WxH"): what is drawn comes from the smallest of them that
// holds it, or the largest there is. Each file
// has a colour of its own, so the pixels tell which one was decoded.
TEST(Assets, PixelsComeFromTheSmallestFileOfTheSetThatHoldsWhatIsDrawn) {
    const std::string dir = fixtureDir("sets");
    fs::create_directories(dir + "/downloads");
    struct File {
        const char* path;
        int w, h;
        Uint32 colour;
    } files[] = {
        {"assets/p.png", 40, 30, 0xFF2080C0u},        {"assets/p@2x.png", 80, 60, 0xFFC04010u},
        {"assets/p@45x34.png", 45, 34, 0xFF40A060u},  {"assets/p@50x38.png", 50, 38, 0xFFA0A020u},
        {"assets/pp@42x32.png", 42, 32, 0xFF808080u}, // another picture's
        {"assets/j.jpg", 400, 300, 0xFF2080C0u},      {"assets/j@220x165.jpg", 220, 165, 0xFFC04010u},
        {"downloads/d.png", 40, 30, 0xFF2080C0u},     {"downloads/d@45x34.png", 45, 34, 0xFFC04010u},
    };
    for (const File& f : files)
        writePicture(dir + "/" + f.path, f.w, f.h, f.colour);
    struct Case {
        const char* file;
        int needW, needH;
        int decodedW, decodedH;
        Uint32 colour;
    } cases[] = {
        {"assets/p.png", 0, 0, 40, 30, 0x2080C0},       // its own size: its own file
        {"assets/p.png", 20, 15, 40, 30, 0x2080C0},     // smaller: the smallest that holds it
        {"assets/p.png", 41, 30, 45, 34, 0x40A060},     // a pixel more: the next one up
        {"assets/p.png", 45, 34, 45, 34, 0x40A060},     // exactly a screen's size
        {"assets/p.png", 46, 34, 50, 38, 0xA0A020},     //
        {"assets/p.png", 60, 45, 50, 38, 0xA0A020},     // none holds it: the largest; "@2x" is not in
        {"assets/p.png", 500, 500, 50, 38, 0xA0A020},   // the set: the screen's scale chooses it
        {"assets/p@2x.png", 30, 20, 45, 34, 0x40A060},  // "@2x" chosen, and the picture's sizes with it
        {"assets/p@2x.png", 60, 45, 80, 60, 0xC04010},  //
        {"assets/j.jpg", 110, 80, 110, 83, 0xC04010},   // a JPEG variant, then halved as it decodes
        {"assets/j.jpg", 230, 160, 400, 300, 0x2080C0}, //
        {"downloads/d.png", 41, 30, 40, 30, 0x2080C0},  // not an asset: a set of one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.needW) + "x" + std::to_string(c.needH));
        Assets a(dir, {}, 1);
        const std::string file = dir + "/" + c.file;
        const Picture p = a.picture(file, c.needW, c.needH);
        ASSERT_NE(p.pixels, nullptr);
        EXPECT_EQ(p.pixels->w, c.decodedW);
        EXPECT_EQ(p.pixels->h, c.decodedH);
        EXPECT_TRUE(near(static_cast<const Uint32*>(p.pixels->pixels)[0], c.colour));
        EXPECT_EQ(a.info(file).pixelWidth, readHeaderWidth(file)); // the layout keeps the file's size
    }
}

// A variant that will not decode, or holds less than its name says, leaves the set once, and the
// picture's own file draws instead, decoded once.
TEST(Assets, AVariantThatWillNotDecodeOrIsSmallerThanItsNameGivesWayToThePicturesOwnFile) {
    const std::string dir = fixtureDir("badvariant");
    writePicture(dir + "/assets/p.png", 40, 30, 0xFF2080C0u);
    writePicture(dir + "/good.png", 45, 34);
    cutShort(dir + "/good.png", dir + "/assets/p@45x34.png", 40);
    writePicture(dir + "/assets/q.png", 40, 30, 0xFF2080C0u);
    writePicture(dir + "/assets/q@45x34.png", 12, 9, 0xFFC04010u); // its name says more
    for (const char* asset : {"assets/p.png", "assets/q.png"}) {
        SCOPED_TRACE(asset);
        Assets a(dir, {}, 1);
        ::testing::internal::CaptureStderr();
        uint64_t decode = 0;
        for (int frame = 0; frame < 3; ++frame) {
            const Picture p = a.picture(dir + "/" + asset, 41, 31);
            ASSERT_NE(p.pixels, nullptr);
            EXPECT_EQ(p.pixels->w, 40);
            EXPECT_TRUE(near(static_cast<const Uint32*>(p.pixels->pixels)[0], 0x2080C0));
            if (frame > 0) {
                EXPECT_EQ(p.decode, decode); // not decoded again on every frame
            }
            decode = p.decode;
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        const size_t first = said.find("cannot load picture");
        if (std::string(asset) == "assets/p.png") {
            ASSERT_NE(first, std::string::npos) << said;
        }
        if (first != std::string::npos) {
            EXPECT_EQ(said.find("cannot load picture", first + 1), std::string::npos) << said;
        }
    }
}

// A file drawn for the screen's size is copied pixel for pixel, though the place it is drawn at
// is a fraction of a pixel smaller: a one-pixel checkerboard comes out with no pixel blurred.
TEST(Assets, APictureDrawnWithinAPixelOfAVariantsSizeIsCopiedAsItIs) {
    const std::string dir = fixtureDir("copied");
    writePicture(dir + "/assets/c.png", 40, 30, 0xFF2080C0u);
    SDL_Surface* board = SDL_CreateRGBSurfaceWithFormat(0, 45, 34, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < board->h; ++y)
        for (int x = 0; x < board->w; ++x)
            static_cast<Uint32*>(board->pixels)[y * (board->pitch / 4) + x] =
                (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    ASSERT_EQ(IMG_SavePNG(board, (dir + "/assets/c@45x34.png").c_str()), 0);
    SDL_FreeSurface(board);
    Screen s(dir);
    auto img = newImage(s.rt->stage().scenesLayer(), "assets/c.png");
    img->anchorX = 0, img->anchorY = 0;
    img->setPosition(100, 100);
    img->setScale(44.6f / 40, 44.6f / 40); // 44.6 x 33.45 pixels
    s.draw();
    int exact = 0;
    for (int y = 104; y < 130; ++y)
        for (int x = 104; x < 140; ++x) {
            const Uint32 px = s.at(x, y), other = s.at(x + 1, y);
            exact += (px == 0xFFFFFF || px == 0) && px != other;
        }
    EXPECT_EQ(exact, 26 * 36);
}

// A picture declaring more than a screen could show is refused from its header, as a download
// that failed: nothing is decoded, whatever the file's pixels would take.
TEST(Assets, APictureDeclaringMoreThanTheLimitOnASideIsRefusedUndecoded) {
    const std::string dir = fixtureDir("declared");
    constexpr int MAX = Assets::MAX_PICTURE_SIDE;
    writePicture(dir + "/wide.png", MAX, 2);
    writePicture(dir + "/tall.jpg", 8, MAX);
    writePicture(dir + "/wider.png", MAX + 1, 2);
    writePicture(dir + "/taller.png", 2, MAX + 1);
    writePicture(dir + "/wider.jpg", MAX + 1, 8);
    writeBytes(dir + "/10k.png", pngDeclaring(10000, 10000));
    writeBytes(dir + "/20k.png", pngDeclaring(20000, 20000));
    writeBytes(dir + "/huge.png", pngDeclaring(0x7FFFFFFF, 0x7FFFFFFF));
    struct Case {
        const char* file;
        bool ok;
    } cases[] = {
        {"wide.png", true},   {"tall.jpg", true}, {"wider.png", false}, {"taller.png", false},
        {"wider.jpg", false}, {"10k.png", false}, {"20k.png", false},   {"huge.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = dir + "/" + c.file;
        Screen s(dir);
        ::testing::internal::CaptureStderr();
        auto img = newImageFile(s.rt->stage().scenesLayer(), file, 100, 100);
        img->setPosition(160, 240);
        const bool ok = s.rt->assets().info(file).ok();
        s.draw();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_GT(s.rt->assets().decodedBytes(), 0u);
            continue;
        }
        EXPECT_EQ(s.rt->assets().decodedBytes(), 0u);
        EXPECT_EQ(s.rt->assets().picture(file).pixels, nullptr);
        EXPECT_NE(said.find("more than 4096 on a side"), std::string::npos) << said;
    }
}

// A picture cut short anywhere (a download that stopped early) fails as soon as it is sized, the
// same as one that never came; a whole one with padding after its end is still good.
TEST(Assets, APictureCutShortIsRefusedAsSoonAsItIsSized) {
    const std::string dir = fixtureDir("cut");
    writeNoise(dir + "/whole.png", 64, 64);
    writeNoise(dir + "/whole.jpg", 64, 64);
    const std::string png = readBytes(dir + "/whole.png"), jpg = readBytes(dir + "/whole.jpg");
    writeBytes(dir + "/padded.jpg", jpg + std::string(100, '\0'));
    writeBytes(dir + "/padded.png", png + std::string(100, '\0'));
    cutShort(dir + "/whole.png", dir + "/junk.png", 40);
    cutShort(dir + "/whole.jpg", dir + "/junk.jpg", 200);
    struct Case {
        const char* file;
        size_t keep; // bytes kept of it (0: all)
        bool ok;
    } cases[] = {
        {"whole.png", 0, true},
        {"padded.png", 0, true},
        {"whole.png", 33, false}, // the header alone
        {"whole.png", png.size() / 2, false},
        {"whole.png", png.size() - 1, false},
        {"junk.png", 0, false},
        {"whole.jpg", 0, true},
        {"padded.jpg", 0, true},
        {"whole.jpg", jpg.size() / 2, false},
        {"whole.jpg", jpg.size() - 1, false},
        {"junk.jpg", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " keeping " + std::to_string(c.keep));
        std::string file = dir + "/" + c.file;
        if (c.keep) {
            const std::string whole = readBytes(file);
            file = dir + "/kept-" + std::to_string(c.keep) + "-" + c.file;
            writeBytes(file, whole.substr(0, c.keep));
        }
        Assets a(dir, {}, 1);
        ::testing::internal::CaptureStderr();
        const ImageInfo info = a.info(file);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(info.ok(), c.ok) << said;
        EXPECT_EQ(a.picture(file).pixels != nullptr, c.ok);
        if (!c.ok) {
            EXPECT_NE(said.find("cannot load picture"), std::string::npos) << said;
        }
    }
}

// A frame's pictures decoded side by side come out as each would alone, at the size each is
// drawn; the one that will not decode is reported once, when it is drawn, and draws nothing.
TEST(Assets, PicturesPrefetchedTogetherAreHeldAsEachWouldBeDecodedAlone) {
    const std::string dir = fixtureDir("prefetch");
    writeNoise(dir + "/assets/a.png", 40, 30);
    writeNoise(dir + "/assets/b.jpg", 80, 60);
    writePicture(dir + "/assets/c.png", 40, 30, 0xFF2080C0u);
    writePicture(dir + "/assets/c@20x15.png", 20, 15, 0xFFC04010u); // drawn at 20 x 15: this file
    writePicture(dir + "/good.png", 30, 30);
    std::string png = readBytes(dir + "/good.png");
    const size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    for (size_t i = idat + 4; i < idat + 12; ++i)
        png[i] = '\x55';
    writeBytes(dir + "/assets/bad.png", png);
    const std::vector<PictureWant> wants = {
        {dir + "/assets/a.png", 40, 30},   {dir + "/assets/b.jpg", 40, 30}, // a half decode
        {dir + "/assets/c.png", 20, 15},   {dir + "/assets/bad.png", 30, 30},
        {dir + "/assets/a.png", 40, 30}, // drawn twice
        {dir + "/assets/none.png", 10, 10}};
    Assets together(dir, {}, 1), alone(dir, {}, 1);
    ::testing::internal::CaptureStderr();
    together.prefetch(wants);
    const size_t held = together.decodedBytes();
    for (const PictureWant& w : wants) {
        SCOPED_TRACE(w.file);
        const Picture got = together.picture(w.file, w.needW, w.needH);
        const Picture want = alone.picture(w.file, w.needW, w.needH);
        ASSERT_EQ(got.pixels == nullptr, want.pixels == nullptr);
        if (!got.pixels) continue;
        EXPECT_EQ(together.picture(w.file, w.needW, w.needH).decode, got.decode); // not decoded again
        ASSERT_EQ(got.pixels->w, want.pixels->w);
        ASSERT_EQ(got.pixels->h, want.pixels->h);
        for (int y = 0; y < got.pixels->h; ++y)
            ASSERT_EQ(std::memcmp(static_cast<const char*>(got.pixels->pixels) + y * got.pixels->pitch,
                                  static_cast<const char*>(want.pixels->pixels) + y * want.pixels->pitch,
                                  static_cast<size_t>(got.pixels->w) * 4),
                      0)
                << "row " << y;
    }
    // Everything drawable was decoded by the prefetch itself: drawing it decoded nothing more.
    EXPECT_EQ(together.decodedBytes(), held);
    EXPECT_EQ(held, alone.decodedBytes());
    EXPECT_EQ(held, size_t{40 * 30 + 40 * 30 + 20 * 15} * 4);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Once from each of the two: the prefetch itself says nothing.
    const std::string line = "cannot load picture " + dir + "/assets/bad.png";
    const size_t first = said.find(line);
    ASSERT_NE(first, std::string::npos) << said;
    const size_t second = said.find(line, first + 1);
    ASSERT_NE(second, std::string::npos) << said;
    EXPECT_EQ(said.find(line, second + 1), std::string::npos) << said;
}
