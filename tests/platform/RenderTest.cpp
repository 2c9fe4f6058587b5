// Rendering: pictures, fonts and the headless screen, checked through the pixels they produce.
#include "platform/Assets.h"
#include "platform/Fonts.h"
#include "platform/HeadlessScreen.h"
#include "platform/Objects.h"
#include "platform/Renderer.h"
#include "platform/Runtime.h"
#include "platform/Widgets.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

struct Rgb {
    // Plain ints, so the differences taken in near() can go below zero without wrapping.
    int r, g, b;
};
constexpr Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255}, BLACK{0, 0, 0};

// Gives a test an empty directory with an assets folder in it and returns its path. The path
// depends on the name alone, so a second call with the same name wipes what the first one wrote;
// tests use distinct names.
std::string fixtureDir(const std::string& name) {
    fs::path d = fs::temp_directory_path() / ("tidewell-render-" + name);
    // Clears what an earlier run left behind, so a stale picture cannot satisfy a test that
    // expects the file to be missing or different.
    fs::remove_all(d);
    fs::create_directories(d / "assets");
    return d.string();
}

// A picture with one colour per quadrant: red top left, green top right, blue bottom left, white
// bottom right, so every flip and turn shows.
void writeQuadrants(const std::string& file, int w, int h) {
    // ARGB8888 makes a pixel one Uint32 in the form 0xAARRGGBB, which is how the colours below are
    // written.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The halves are cut by integer division: for an 8x6 picture, x 0..3 is left and y
            // 0..2 is top.
            Uint32 c =
                y < h / 2 ? (x < w / 2 ? 0xFFFF0000u : 0xFF00FF00u) : (x < w / 2 ? 0xFF0000FFu : 0xFFFFFFFFu);
            // The pitch is the row length in bytes and may include padding, so the row step in
            // pixels is pitch / 4 and not w.
            static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x] = c;
        }
    // ASSERT_EQ works only in a function returning void and leaves just this helper; the calling
    // test carries on after a failure.
    ASSERT_EQ(IMG_SavePNG(s, file.c_str()), 0) << IMG_GetError();
    SDL_FreeSurface(s);
}

// Expects an ARGB8888 surface and a point inside it: neither the format nor the range is checked.
// The alpha byte is dropped.
Rgb pixelAt(SDL_Surface* s, int x, int y) {
    Uint32 p = static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
}

::testing::AssertionResult near(Rgb got, Rgb want, int tolerance = 8) {
    // Compares channel by channel, so rounding in blending or scaling is forgiven: a half-faded
    // white may come out as 127 or 128. Tests that check exact blending pass a tighter tolerance,
    // and tests on antialiased glyphs a wider one.
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    // Returning an AssertionResult instead of a bool puts both colours into the failure message of
    // EXPECT_TRUE.
    return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want ("
                                         << want.r << "," << want.g << "," << want.b << ")";
}

// Ink rows and columns of a rendered text (alpha above a half).
struct Ink {
    // The limits start inverted so that the first inked pixel sets all four. With no ink they stay
    // as they are, and right - left is hugely negative, so a check for a minimum ink width fails
    // as it should.
    int top = 1 << 20, bottom = -1, left = 1 << 20, right = -1;
};
// Scans the whole surface and widens the box around pixels whose alpha byte is over 128. Fainter
// antialiased edges do not count. The surface must be ARGB8888, as for pixelAt().
Ink inkOf(SDL_Surface* s) {
    Ink k;
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x)
            if ((static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x] >> 24) > 128) {
                k.top = std::min(k.top, y), k.bottom = std::max(k.bottom, y);
                k.left = std::min(k.left, x), k.right = std::max(k.right, x);
            }
    return k;
}

struct SurfaceDeleter {
    // unique_ptr does not call its deleter on null, so a null result from Fonts::render can be
    // held in a SurfacePtr and tested like any pointer.
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// A runtime on a screen of the given pixel size, with a headless screen to draw it.
struct Screen {
    // Declared before the screen because members are destroyed in reverse order: the screen goes
    // first, while the runtime it drew from still exists.
    std::unique_ptr<Runtime> rt;
    std::unique_ptr<HeadlessScreen> screen;
    // The default asset directory is one that should not exist, for tests that draw without
    // picture files. Tests with pictures pass the path from fixtureDir().
    Screen(int pixelW, int pixelH, float contentW, float contentH,
           const std::string& assetDir = "/nonexistent", std::vector<ImageSuffix> suffixes = {}) {
        RuntimeOptions o;
        o.device = DeviceProfile{"test", "Win", "Test", pixelW, pixelH, "simulator"};
        o.contentWidth = contentW;
        o.contentHeight = contentH;
        o.headless = true;
        o.assetDir = assetDir;
        o.imageSuffixes = std::move(suffixes);
        rt = std::make_unique<Runtime>(o);
        // The screen takes the runtime's own fit, the same one at() uses, so drawing and probing
        // agree on where a content point lands.
        screen = std::make_unique<HeadlessScreen>(pixelW, pixelH, rt->screenFit());
    }
    Handle<Group> layer() const { return rt->stage().scenesLayer(); }
    // Settles the runtime before drawing, so objects removed by the test are freed first. The
    // surface returned belongs to the screen's side: callers read it and do not free it.
    SDL_Surface* draw() {
        rt->settle();
        screen->draw(rt->stage(), rt->assets());
        return screen->surface();
    }
    // The pixel under a content point.
    Rgb at(float cx, float cy) {
        // Content units become pixels by scaling and then adding the band offset. With 320x480
        // content on 640x960 the scale is 2 and there are no bands, so (160, 240) reads pixel
        // (320, 480). It reads the last picture drawn, so draw() has to come first.
        Letterbox f = rt->screenFit();
        return pixelAt(screen->surface(), int(std::floor(f.offsetX + cx * f.scale)),
                       int(std::floor(f.offsetY + cy * f.scale)));
    }
    const Renderer& renderer() const { return *screen->renderer(); }
};

} // namespace

// Uses a blue background so that the content area, the black bands and the red rect can be told
// apart at any probed pixel.
TEST(Render, ContentLandsInsideTheLetterboxAndTheBandsStayBlack) {
    struct Case {
        int pw, ph;
        float cw, ch;
    } cases[] = {
        {640, 960, 320, 570},  // bands left and right
        {640, 1136, 320, 480}, // bands top and bottom
        {720, 1280, 320, 570}, // nearly exact fit
    };
    // A uniform fit of 320x570 into 640x960 has scale 960/570, about 1.684, so the content is
    // about 539 pixels wide with bands of about 50.5. For 320x480 in 640x1136 the scale is 2 and
    // the bands are 88 high.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pw) + "x" + std::to_string(c.ph));
        Screen s(c.pw, c.ph, c.cw, c.ch);
        s.rt->stage().background = {0, 0, 1, 1};
        // A rect is placed by its centre: this one covers x 80..120 and y 190..210. The probes
        // below sit 2 units beyond each edge.
        auto r = newRect(s.layer(), 100, 200, 40, 20);
        r->setFillColor(1, 0, 0);
        SDL_Surface* px = s.draw();
        Letterbox f = s.rt->screenFit();

        EXPECT_TRUE(near(s.at(100, 200), RED));
        // Just outside each edge of the rect: the background, so the rect has its size and place.
        for (Vec2 out : {Vec2{100 - 22, 200}, Vec2{100 + 22, 200}, Vec2{100, 200 - 12}, Vec2{100, 200 + 12}})
            EXPECT_TRUE(near(s.at(out.x, out.y), BLUE)) << out.x << "," << out.y;
        // One unit in from two opposite corners, which shows that the background fills the content
        // area right up to its edges.
        EXPECT_TRUE(near(s.at(1, 1), BLUE));
        EXPECT_TRUE(near(s.at(c.cw - 1, c.ch - 1), BLUE));
        // Bands thinner than 2 pixels are skipped, since rounding may leave no whole black pixel
        // in them. The 720x1280 case has an offset of about 0.7 and ends up here.
        if (f.offsetX >= 2) {
            EXPECT_TRUE(near(pixelAt(px, 0, c.ph / 2), BLACK));
            // The innermost pixel of the left band. With an offset of 50.5 this is column 49, and
            // the next check starts the right band at column 640 - 50 = 590.
            EXPECT_TRUE(near(pixelAt(px, int(f.offsetX) - 1, c.ph / 2), BLACK));
            EXPECT_TRUE(near(pixelAt(px, c.pw - int(f.offsetX), c.ph / 2), BLACK));
        }
        if (f.offsetY >= 2) {
            EXPECT_TRUE(near(pixelAt(px, c.pw / 2, int(f.offsetY) - 1), BLACK));
            EXPECT_TRUE(near(pixelAt(px, c.pw / 2, c.ph - int(f.offsetY)), BLACK));
        }
    }
}

// The 40x40 picture ends up centred on (160, 240) in each case, whatever its anchor, so the same
// four probes around that point read its quadrants. Only the colours expected there change.
TEST(Render, FlipsTurnsAnchorsAndParentsMoveThePictureCorners) {
    const std::string dir = fixtureDir("corners");
    writeQuadrants(dir + "/assets/q.png", 40, 40);
    struct Case {
        const char* name;
        float rotation, xScale, yScale;
        float anchorX, anchorY, x, y; // the image's own placement
        float groupRotation;          // of a parent group at (160, 240)
        // 10 is the middle of a quadrant at normal size. The doubled case uses 30, which lies
        // outside an undoubled picture (it reaches 20 from the centre) and inside a doubled one
        // (40). At 150 the probes still fall on the 320 unit wide screen.
        float probe;                  // content offset of the probes from the centre
        // A positive turn is clockwise: at 90 the blue bottom left corner shows at the top left. A
        // mirror is applied before the turn, so mirrored and then turned by 90 gives white, green,
        // blue, red, not the order that turning first would give.
        Rgb tl, tr, bl, br;           // what shows at the four probes
    } cases[] = {
        {"plain", 0, 1, 1, 0.5f, 0.5f, 0, 0, 0, 10, RED, GREEN, BLUE, WHITE},
        {"mirrored", 0, -1, 1, 0.5f, 0.5f, 0, 0, 0, 10, GREEN, RED, WHITE, BLUE},
        {"upside down", 0, 1, -1, 0.5f, 0.5f, 0, 0, 0, 10, BLUE, WHITE, RED, GREEN},
        {"quarter turn", 90, 1, 1, 0.5f, 0.5f, 0, 0, 0, 10, BLUE, RED, WHITE, GREEN},
        {"half turn", 180, 1, 1, 0.5f, 0.5f, 0, 0, 0, 10, WHITE, BLUE, GREEN, RED},
        {"back quarter", -90, 1, 1, 0.5f, 0.5f, 0, 0, 0, 10, GREEN, WHITE, RED, BLUE},
        {"mirrored quarter", 90, -1, 1, 0.5f, 0.5f, 0, 0, 0, 10, WHITE, GREEN, BLUE, RED},
        {"doubled", 0, 2, 2, 0.5f, 0.5f, 0, 0, 0, 30, RED, GREEN, BLUE, WHITE},
        {"top-left anchor", 0, 1, 1, 0, 0, -20, -20, 0, 10, RED, GREEN, BLUE, WHITE},
        {"turned parent", 0, 1, 1, 0.5f, 0.5f, 0, 0, 180, 10, WHITE, BLUE, GREEN, RED},
        {"turn about the anchor", 90, 1, 1, 0, 0, 20, -20, 0, 10, BLUE, RED, WHITE, GREEN},
        // Far bigger than the screen: drawn by SDL itself rather than prepared.
        {"zoomed past the screen", 0, 30, 30, 0.5f, 0.5f, 0, 0, 0, 150, RED, GREEN, BLUE, WHITE},
        {"zoomed and mirrored", 0, -30, 30, 0.5f, 0.5f, 0, 0, 0, 150, GREEN, RED, WHITE, BLUE},
        {"zoomed, turned and mirrored", 90, -30, 30, 0.5f, 0.5f, 0, 0, 0, 150, WHITE, GREEN, BLUE, RED},
        {"zoomed, turned about the anchor", 90, 30, 30, 0, 0, 600, -600, 0, 150, BLUE, RED, WHITE, GREEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen for each case, so no picture prepared for an earlier case can be reused
        // here.
        Screen s(640, 960, 320, 480, dir);
        auto g = newGroup(s.layer());
        g->setPosition(160, 240);
        g->rotation = c.groupRotation;
        auto img = newImage(g, "assets/q.png");
        ASSERT_FALSE(img->filePath.empty());
        img->rotation = c.rotation;
        img->setScale(c.xScale, c.yScale);
        img->anchorX = c.anchorX, img->anchorY = c.anchorY;
        // For an anchor of (0, 0) the position is that of the picture's top left corner. Turned by
        // 90 about (20, -20), the picture swings to x -20..20 and y -20..20 in the group, so it is
        // centred again.
        img->setPosition(c.x, c.y);
        s.draw();
        const float d = c.probe;
        EXPECT_TRUE(near(s.at(160 - d, 240 - d), c.tl)) << "top left";
        EXPECT_TRUE(near(s.at(160 + d, 240 - d), c.tr)) << "top right";
        EXPECT_TRUE(near(s.at(160 - d, 240 + d), c.bl)) << "bottom left";
        EXPECT_TRUE(near(s.at(160 + d, 240 + d), c.br)) << "bottom right";
        // 45 units above the centre is past even the doubled picture, which reaches 40. At 30
        // times the size the picture is 1200 units wide and covers the screen, so there is no
        // outside to probe.
        if (std::fabs(c.xScale) <= 2) {
            EXPECT_TRUE(near(s.at(160, 240 - 45), BLACK)) << "nothing beyond the picture";
        }
    }
}

// The cases run one after another on the same screen and objects, so a prepared picture that
// ignored a later change of alpha or tint would show the colours of the previous case.
TEST(Render, TintAndAlphaMultiplyDownTheTreeAndFollowChanges) {
    const std::string dir = fixtureDir("alpha");
    writeQuadrants(dir + "/assets/q.png", 40, 40);
    Screen s(640, 960, 320, 480, dir);
    auto g = newGroup(s.layer());
    auto img = newImage(g, "assets/q.png");
    img->setPosition(160, 240);
    img->setScale(1.5f, 1.5f); // a prepared (scaled) picture, not a plain copy
    auto rect = newRect(g, 60, 60, 40, 40);
    rect->setFillColor(1, 0, 0);
    struct Case {
        float groupAlpha, alpha;
        Color tint;
        // Over a black background a white pixel shows the product of alphas and tint directly: 0.5
        // * 0.5 * 255 is about 64 in each channel.
        Rgb whiteQuadrant, redRect;
    } cases[] = {
        {1, 1, {1, 1, 1, 1}, WHITE, RED},
        {0.5f, 1, {1, 1, 1, 1}, {128, 128, 128}, {128, 0, 0}},
        {0.5f, 0.5f, {1, 1, 1, 1}, {64, 64, 64}, {64, 0, 0}},
        {1, 1, {1, 0.5f, 0, 1}, {255, 128, 0}, RED},
        {1, 1, {1, 1, 1, 0.5f}, {128, 128, 128}, {128, 0, 0}}, // the fill's own alpha
        {1, 1, {1, 1, 1, 1}, WHITE, RED},                      // and back, from the cached copy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.groupAlpha) + " " + std::to_string(c.alpha) + " " +
                     std::to_string(c.tint.g));
        g->alpha = c.groupAlpha;
        img->alpha = c.alpha;
        img->fill = c.tint;
        rect->alpha = c.alpha;
        // The rect takes only the alpha of the tint and keeps its own red, which is why it stays
        // RED in the case where the picture is tinted orange.
        rect->fill = {1, 0, 0, c.tint.a};
        s.draw();
        // Scaled by 1.5 the picture covers 130..190 by 210..270, so (170, 250) is in its white
        // bottom right quadrant.
        EXPECT_TRUE(near(s.at(170, 250), c.whiteQuadrant, 3));
        EXPECT_TRUE(near(s.at(60, 60), c.redRect, 3));
    }
}

TEST(Render, HiddenFadedAndRemovedObjectsDrawNothing) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // needs no std::function.
        void (*change)(Group& parent, RectShape& r);
    } cases[] = {
        {"invisible", [](Group&, RectShape& r) { r.isVisible = false; }},
        {"invisible parent", [](Group& g, RectShape&) { g.isVisible = false; }},
        {"alpha zero", [](Group&, RectShape& r) { r.alpha = 0; }},
        {"parent alpha zero", [](Group& g, RectShape&) { g.alpha = 0; }},
        {"transparent fill", [](Group&, RectShape& r) { r.fill.a = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(640, 960, 320, 480);
        auto g = newGroup(s.layer());
        auto r = newRect(g, 160, 240, 100, 100);
        r->setFillColor(1, 1, 1);
        // Drawn once before the change, to prove the rect was visible; otherwise a rect that never
        // drew would pass the check for black.
        s.draw();
        ASSERT_TRUE(near(s.at(160, 240), WHITE));
        c.change(*g, *r);
        s.draw();
        EXPECT_TRUE(near(s.at(160, 240), BLACK));
    }
    Screen s(640, 960, 320, 480);
    auto r = newRect(s.layer(), 160, 240, 100, 100);
    r->setFillColor(1, 1, 1);
    remove(r);
    s.draw(); // removed but not yet freed, then freed by the settle in draw()
    EXPECT_TRUE(near(s.at(160, 240), BLACK));
}

// The rect covers x 110..210 and y 210..270. A 4 unit stroke kept inside fills 110..114 on the
// left, so the probe at 112 is in its middle; the other three bands are probed the same way.
TEST(Render, StrokeIsDrawnInsideTheEdge) {
    Screen s(640, 960, 320, 480);
    auto r = newRect(s.layer(), 160, 240, 100, 60);
    r->setFillColor(0, 0, 1);
    r->stroke = {1, 1, 1, 1};
    r->strokeWidth = 4;
    s.draw();
    EXPECT_TRUE(near(s.at(160 - 48, 240), WHITE)); // left band
    EXPECT_TRUE(near(s.at(160 + 48, 240), WHITE)); // right band
    EXPECT_TRUE(near(s.at(160, 240 - 28), WHITE)); // top band
    EXPECT_TRUE(near(s.at(160, 240 + 28), WHITE)); // bottom band
    EXPECT_TRUE(near(s.at(160, 240), BLUE));
    // x 107 is 3 units left of the box. A stroke centred on the edge would reach only to 108, so
    // this check guards against one drawn wholly outside; the band probes guard the inside.
    EXPECT_TRUE(near(s.at(160 - 53, 240), BLACK)); // nothing outside the box
}

TEST(Render, ATurnedRectIsDrawnTurned) {
    Screen s(640, 960, 320, 480);
    auto r = newRect(s.layer(), 160, 240, 40, 40);
    // Half the diagonal of a 40 unit square is 20 * 1.414, about 28.3. The tips probed at 25 are
    // outside an unturned square, which reaches 20, and the corners at (18, 18) are inside it but
    // outside the diamond, as 18 + 18 = 36 is over 28.3. Together they rule out an unturned rect.
    r->rotation = 45; // a diamond reaching 28 units along each axis
    r->setFillColor(0, 1, 0);
    s.draw();
    for (Vec2 d : {Vec2{25, 0}, Vec2{-25, 0}, Vec2{0, 25}, Vec2{0, -25}})
        EXPECT_TRUE(near(s.at(160 + d.x, 240 + d.y), GREEN)) << "tip " << d.x << "," << d.y;
    for (Vec2 d : {Vec2{18, 18}, Vec2{-18, 18}, Vec2{18, -18}, Vec2{-18, -18}})
        EXPECT_TRUE(near(s.at(160 + d.x, 240 + d.y), BLACK)) << "unturned corner " << d.x << "," << d.y;
}

// Probes are written as 50 plus a position inside the view, since the view's top left corner is at
// (50, 50).
TEST(Render, ClipsHideWhatLiesOutsideAndNestedClipsIntersect) {
    Screen s(640, 960, 320, 480);
    // A scroll view 100x100 at (50, 50); its content holds a rect reaching past the right edge.
    auto view = newScrollView(s.layer(), 50, 50, 100, 100);
    auto wide = newRect(view->content(), 100, 50, 160, 20); // spans x 20..180 in the view
    wide->setFillColor(1, 0, 0);
    // Its tips reach 21 units from the centre, so unclipped it would run to y 111 in the view. The
    // probe at 105 is within that shape and past the view's edge at 100, so only the clip can make
    // it black.
    auto turned = newRect(view->content(), 50, 90, 30, 30); // turned: drawn as triangles
    turned->rotation = 45;
    turned->setFillColor(0, 1, 0);
    // An inner clip reaching beyond the outer one: the outer still wins.
    auto inner = newGroup(view->content());
    inner->setPosition(0, 0);
    inner->clip = Rect2{-50, -50, 200, 70}; // y -50..20 inside the view, x -50..150
    // Spans x 5..15 and y -100..100 in the view, taller than both clips. It shows only at y 0..20,
    // where the two overlap: white at 10, black at 30 (cut by the inner clip) and black at -10
    // (cut by the outer).
    auto tall = newRect(inner, 10, 0, 10, 200);
    tall->setFillColor(1, 1, 1);
    auto spacer = newRect(view->content(), 50, 300, 10, 10); // makes the content long enough to scroll
    // Invisible so that it cannot colour a probe; it is there only for its extent.
    spacer->alpha = 0;
    auto above = newRect(s.layer(), 250, 250, 20, 20); // drawn after the view, outside its clip
    above->setFillColor(0, 0, 1);
    s.draw();
    EXPECT_TRUE(near(s.at(250, 250), BLUE)) << "the clip ends with the view";

    EXPECT_TRUE(near(s.at(50 + 90, 50 + 50), RED));
    EXPECT_TRUE(near(s.at(50 + 110, 50 + 50), BLACK)) << "past the view's right edge";
    EXPECT_TRUE(near(s.at(50 + 50, 50 + 90), GREEN));
    EXPECT_TRUE(near(s.at(50 + 50, 50 + 105), BLACK)) << "the turned rect's tip below the view";
    EXPECT_TRUE(near(s.at(50 + 10, 50 + 10), WHITE));
    EXPECT_TRUE(near(s.at(50 + 10, 50 + 30), BLACK)) << "below the inner clip";
    EXPECT_TRUE(near(s.at(50 + 10, 50 - 10), BLACK)) << "above the outer clip, inside the inner one";

    // Scrolling moves the content under the fixed clip.
    view->scrollToY(-40);
    s.draw();
    EXPECT_TRUE(near(s.at(50 + 50, 50 + 50), GREEN));
    EXPECT_TRUE(near(s.at(50 + 90, 50 + 10), RED));
    EXPECT_TRUE(near(s.at(50 + 90, 50 - 10 + 4), BLACK)) << "the red rect scrolled out the top";
}

TEST(Assets, VariantIsTheLargestSuffixTheScaleAllowsThatExists) {
    const std::string dir = fixtureDir("variants");
    // Every file has its own width within its family, so the pixel width read back tells which
    // variant was really loaded.
    writeQuadrants(dir + "/assets/bg.png", 8, 6);
    writeQuadrants(dir + "/assets/bg@2x.png", 16, 12);
    writeQuadrants(dir + "/assets/only4@4x.png", 32, 24);
    writeQuadrants(dir + "/assets/only4.png", 8, 6);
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
        // pathOf() just places the name under the asset directory; choosing a suffix is left to
        // variantOf().
        EXPECT_EQ(a.pathOf(c.asset), dir + "/" + c.asset);
        std::string file = a.variantOf(c.asset);
        EXPECT_EQ(file, dir + "/" + c.file);
        ImageInfo info = a.info(file);
        ASSERT_TRUE(info.ok());
        EXPECT_EQ(info.pixelWidth, c.pixelWidth);
        // The fixtures are all 4:3, so the height follows from the width: 16 * 3 / 4 = 12.
        EXPECT_EQ(info.pixelHeight, c.pixelWidth * 3 / 4);
        ASSERT_NE(a.surface(file), nullptr);
        EXPECT_EQ(a.surface(file)->format->format, SDL_PIXELFORMAT_ARGB8888);
    }
}

TEST(Assets, MissingAndBrokenPicturesAreNotOkAndDrawNothing) {
    const std::string dir = fixtureDir("missing");
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // anything tries to read them.
    std::ofstream(dir + "/assets/broken.png") << "not a picture";
    for (const char* asset : {"assets/nothing.png", "assets/broken.png"}) {
        SCOPED_TRACE(asset);
        Screen s(640, 960, 320, 480, dir);
        ::testing::internal::CaptureStdout();
        auto img = newImageRect(s.layer(), asset, 100, 100);
        img->setPosition(160, 240);
        EXPECT_FALSE(s.rt->assets().info(s.rt->assets().pathOf(asset)).ok());
        // The decoded surface is null for a file that is absent and for one that exists but cannot
        // be decoded; callers have to handle both.
        EXPECT_EQ(s.rt->assets().surface(s.rt->assets().pathOf(asset)), nullptr);
        s.draw();
        // Ends the capture begun before the image was created, so making, looking up and drawing a
        // bad picture must all leave stdout untouched.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(near(s.at(160, 240), BLACK));
    }
}

TEST(Assets, APictureThatAppearsLaterIsLoaded) {
    // A downloaded picture may be asked for before the download has written it.
    const std::string dir = fixtureDir("later");
    Assets a(dir, {}, 1);
    const std::string file = dir + "/assets/late.png";
    // A failed lookup must not be remembered: the same Assets object is asked again after the file
    // is written, and has to look at the disk once more.
    EXPECT_FALSE(a.info(file).ok());
    writeQuadrants(file, 10, 10);
    EXPECT_TRUE(a.info(file).ok());
}

TEST(Fonts, ThaiMarksStackOnTheirConsonantWithoutTakingWidth) {
    Fonts& fonts = Fonts::instance();
    EXPECT_TRUE(fonts.shaping()) << "SDL_ttf without HarfBuzz";
    // Renders at scale 1, so surface sizes and ink rows are in the units of the 40 point size. The
    // caller owns the surface, hence the SurfacePtr.
    auto render = [&](const char* s) {
        Text t;
        t.setText(s);
        t.setFont("DB HelvethaicaMon X 65 Med", 40);
        return SurfacePtr(fonts.render(t, 1));
    };
    // The bare consonant, then with a vowel sign above, with a tone mark, and with both. Comparing
    // the four shows how the marks move without relying on fixed pixel positions.
    SurfacePtr base = render("ท"), vowel = render("ที"), tone = render("ท่"), stacked = render("ที่");
    ASSERT_TRUE(base && vowel && tone && stacked);
    EXPECT_EQ(stacked->w, base->w) << "the vowel and the tone mark add no advance";
    Ink b = inkOf(base.get()), v = inkOf(vowel.get()), t = inkOf(tone.get()), st = inkOf(stacked.get());
    EXPECT_LT(v.top, b.top) << "the vowel sits above the consonant";
    // Rows count downwards, so a smaller top means the ink reaches higher.
    EXPECT_LT(st.top, v.top) << "the tone mark goes above the vowel";
    EXPECT_GT(t.top, st.top) << "without a vowel the tone mark sits lower";
    // One pixel of slack for antialiasing at the edge of the mark.
    EXPECT_LE(st.right, b.right + 1) << "the marks stay over their consonant";
}

TEST(Fonts, AFaceWeDoNotHaveFallsBackToAThaiFont) {
    Fonts& fonts = Fonts::instance();
    // Unknown faces, an alias for a font without Thai, and no face at all.
    for (const char* face : {"DB HelvethaicaMon X 65 Med", "HelveticaNeue-Bold", "Helvetica", ""}) {
        SCOPED_TRACE(face);
        Text t;
        t.setText("สวัสดีครับ ผู้เล่น");
        t.setFont(face, 20);
        Vec2 m = fonts.measure(t, 2);
        EXPECT_GT(m.x, 50);
        EXPECT_GT(m.y, 10);
        SurfacePtr s(fonts.render(t, 2));
        ASSERT_TRUE(s);
        // measure() answers in content units and render() in pixels, so at scale 2 the surface is
        // twice the measured size, rounded.
        EXPECT_EQ(s->w, std::lround(m.x * 2));
        EXPECT_EQ(s->h, std::lround(m.y * 2));
        Ink ink = inkOf(s.get());
        EXPECT_GT(ink.right - ink.left, s->w / 2) << "glyphs, not empty boxes or nothing";
    }
    // A face we do not have resolves to a Thai font itself, so its Latin and digits match its Thai.
    for (const char* face : {"DB HelvethaicaMon X 65 Med", "HelveticaNeue-Bold", ""}) {
        SCOPED_TRACE(face);
        std::string file = fonts.resolveFace(face);
        ASSERT_FALSE(file.empty());
        TTF_Font* f = TTF_OpenFont(file.c_str(), 12);
        ASSERT_NE(f, nullptr) << file;
        // U+0E01 is a Thai letter, so a font that has it is taken to cover Thai. The point size
        // the font was opened at does not matter for this question.
        EXPECT_TRUE(TTF_GlyphIsProvided32(f, 0x0E01)) << file << " has no Thai";
        TTF_CloseFont(f);
    }
}

// The campaign's face is a bold display face; where it is not installed its stand-in is chosen,
// not left to whatever regular face fontconfig finds closest. Families we have and generic names
// keep their own fonts.
TEST(Fonts, AFamilyWeDoNotHaveIsDrawnInTheChosenBoldThaiFace) {
    Fonts& fonts = Fonts::instance();
    // The file that the fallback face resolves to is the yardstick: a face stands in exactly when
    // it resolves to this same file.
    const std::string standIn = fonts.resolveFace(Fonts::MISSING_FACE);
    ASSERT_NE(standIn.find("Waree-Bold"), std::string::npos) << standIn;
    const struct {
        const char* face;
        bool standsIn;
    } cases[] = {
        {"DB HelvethaicaMon X 65 Med", true}, // the campaign's face on each platform
        {"PTF55SF", true},
        {"DBHelvethaicaMonX-65Med", true},
        {"Loma", false}, // installed: drawn in itself
        {"Garuda", false},
        {"sans-serif", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        const std::string file = fonts.resolveFace(c.face);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file == standIn, c.standsIn) << file;
    }
    EXPECT_NE(fonts.resolveFace("Loma").find("Loma"), std::string::npos);
}

TEST(Fonts, MissingGlyphsAreTheCharactersNoFontDrawingTheTextHas) {
    const struct {
        const char* text;
        // Expected code points in order. In the last text, the bytes ee 80 80 are the UTF-8 form
        // of U+E000, and the literal is split before B because B would otherwise be read as a
        // further hex digit of the escape.
        std::vector<uint32_t> missing;
    } cases[] = {
        {"คะแนน 1,250", {}},
        {"line\none\ttab", {}}, // line breaks and tabs are not drawn
        {"A\xee\x80\x80"
         "B",
         {0xE000}}, // a private-use character: no font here has it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Text t;
        t.setText(c.text);
        t.setFont(Fonts::MISSING_FACE, 20);
        EXPECT_EQ(Fonts::instance().missingGlyphs(t, 2), c.missing);
    }
}

// White HUD figures over a white patch of the table: only the outline keeps them readable.
TEST(Render, AnOutlinedTextStaysVisibleOverItsOwnColour) {
    // Outline 0 is the control: it shows that without a rim white text on white leaves no dark
    // pixel, so the dark pixels counted at 1 must come from the outline.
    for (float outline : {0.f, 1.f}) {
        SCOPED_TRACE(outline);
        Screen s(640, 960, 320, 480);
        auto patch = newRect(s.layer(), 160, 240, 320, 480);
        patch->setFillColor(1, 1, 1);
        auto t = newText(s.layer(), "30", 160, 240, Fonts::MISSING_FACE, 40);
        t->setFillColor(1, 1, 1);
        t->setOutline(outline);
        s.draw();
        const Rect2 b = t->contentBounds();
        int dark = 0, white = 0;
        // Half a unit is one pixel at this screen's scale of 2, so the scan steps through the text
        // box pixel by pixel.
        for (float y = b.y; y < b.y + b.h; y += 0.5f)
            for (float x = b.x; x < b.x + b.w; x += 0.5f) {
                const Rgb p = s.at(x, y);
                dark += p.r < 80 && p.g < 80 && p.b < 80;
                white += near(p, WHITE, 8) ? 1 : 0;
            }
        if (outline == 0) {
            EXPECT_EQ(dark, 0) << "white on white: nothing to see";
            continue;
        }
        EXPECT_GT(dark, 100) << "a rim round the figures";
        EXPECT_GT(white, dark) << "the figures and their surround stay white";
        // The rim hugs the figures: 2 pixels wide on this screen, so the picture grows by 2 each side.
        Text bare;
        bare.setText("30");
        bare.setFont(Fonts::MISSING_FACE, 40);
        // Widths are in content units: an outline of 1 adds one unit, or 2 pixels, on the left and
        // again on the right, so the text grows by 2.
        EXPECT_NEAR(t->width() - bare.width(), 2 * outline, 0.01f);
    }
}

TEST(Fonts, MeasureIsTheSizeOfWhatRenderMakes) {
    struct Case {
        const char* name;
        const char* text;
        float wrapWidth;
        bool embossed;
        int lines; // at least this many when wrapped
    } cases[] = {
        {"one line", "Score 12,345", 0, false, 1},
        {"two lines", "Score\n12,345", 0, false, 2},
        {"blank line kept", "Score\n\n12,345", 0, false, 3},
        {"wrapped at spaces", "the quick brown fox jumps over the lazy dog", 60, false, 4},
        {"wrapped Thai without spaces", "ภาษาไทยไม่เว้นวรรคระหว่างคำเลย", 60, false, 3},
        {"embossed", "Score 12,345", 0, true, 1},
    };
    Fonts& fonts = Fonts::instance();
    Text one;
    one.setText("Score");
    one.setFont("sans-serif", 16);
    // The height of a single line is the measure for the others: dividing a text's height by it
    // gives roughly its number of lines.
    const float lineH = fonts.measure(one, 2).y;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Text t;
        t.setText(c.text);
        t.setFont("sans-serif", 16);
        t.wrapWidth = c.wrapWidth;
        t.embossed = c.embossed;
        Vec2 m = fonts.measure(t, 2);
        SurfacePtr s(fonts.render(t, 2));
        ASSERT_TRUE(s);
        // Both calls use scale 2, so half the surface's pixels must equal the measured content
        // units exactly. A mismatch would stretch or shift text when it is drawn.
        EXPECT_FLOAT_EQ(m.x, s->w / 2.f);
        EXPECT_FLOAT_EQ(m.y, s->h / 2.f);
        const float lines = m.y / lineH;
        if (c.wrapWidth > 0) {
            // Wrapped text takes the full width of its box, even where its longest line is
            // shorter, which leaves room for alignment.
            EXPECT_FLOAT_EQ(m.x, c.wrapWidth);
            EXPECT_GE(lines, float(c.lines) * 0.95f);
            // A line wider than the box would be cut at its edge, leaving ink in the last column.
            EXPECT_LT(inkOf(s.get()).right, s->w - 1);
        } else if (!c.embossed) {
            EXPECT_GE(lines, float(c.lines) * 0.95f);
            // The slack allows for line spacing that differs from the height of a lone line. Two
            // lines must measure between 1.9 and 2.6, so a lost or an extra line still fails.
            EXPECT_LT(lines, float(c.lines) * 1.3f);
        }
    }
    Text plain, embossed;
    for (Text* t : {&plain, &embossed}) {
        t->setText("Score");
        t->setFont("sans-serif", 16);
    }
    embossed.embossed = true;
    EXPECT_FLOAT_EQ(fonts.measure(embossed, 2).x - fonts.measure(plain, 2).x, 1.f) << "1 px each side at 2x";

    // Empty text has no width but keeps the height of a line, and there is no picture for it, so
    // whoever calls render() must expect null.
    Text empty;
    empty.setFont("sans-serif", 16);
    EXPECT_EQ(fonts.measure(empty, 2).x, 0);
    EXPECT_FLOAT_EQ(fonts.measure(empty, 2).y, lineH);
    EXPECT_EQ(fonts.render(empty, 2), nullptr);
}

TEST(Fonts, EmbossedTextHasAShadowBelowRightAndWhiteGlyphs) {
    auto render = [](bool embossed) {
        Text t;
        t.setText("H");
        t.setFont("sans-serif", 40);
        t.embossed = embossed;
        return SurfacePtr(Fonts::instance().render(t, 1));
    };
    // Centres of the white and of the dark pixels that show.
    struct Spread {
        int white = 0, dark = 0;
        // Sums of coordinates while scanning; they become centres when divided by the matching
        // count in the checks below.
        float wx = 0, wy = 0, dx = 0, dy = 0;
    };
    auto spread = [](SDL_Surface* s) {
        Spread r;
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x) {
                Uint32 p = static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
                // Pixels less than a quarter opaque are ignored, as they hardly show and would
                // blur the centres.
                if ((p >> 24) < 64) continue;
                if ((p & 0xFFFFFF) == 0xFFFFFF) ++r.white, r.wx += float(x), r.wy += float(y);
                // One channel is enough to judge darkness here. Greys between the two tests count
                // as neither white nor dark.
                if (((p >> 8) & 0xFF) < 80) ++r.dark, r.dx += float(x), r.dy += float(y);
            }
        return r;
    };
    SurfacePtr plain = render(false), embossed = render(true);
    ASSERT_TRUE(plain && embossed);
    Spread p = spread(plain.get()), e = spread(embossed.get());
    EXPECT_EQ(p.dark, 0) << "plain text is white only, for the tint";
    EXPECT_GT(e.white, p.white / 2) << "the glyphs themselves stay white";
    // An ASSERT and not an EXPECT, because the centre of the dark pixels is divided by this count.
    ASSERT_GT(e.dark, 10) << "a shadow";
    EXPECT_GT(e.dx / float(e.dark), e.wx / float(e.white)) << "shadow to the right";
    EXPECT_GT(e.dy / float(e.dark), e.wy / float(e.white)) << "shadow below";
}

TEST(Fonts, LinesAreAlignedInTheirBox) {
    struct Case {
        TextAlign align;
        float inkCentre; // of the short line, as a fraction of the box width
    } cases[] = {{TextAlign::Left, 0.1f}, {TextAlign::Center, 0.5f}, {TextAlign::Right, 0.9f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.align));
        Text t;
        t.setText("ab");
        t.setFont("sans-serif", 20);
        // A box far wider than two letters, so the three alignments put the ink in clearly
        // separate places: its centre must be within a tenth of the box width of the expected
        // fraction.
        t.wrapWidth = 200;
        t.align = c.align;
        SurfacePtr s(Fonts::instance().render(t, 1));
        ASSERT_TRUE(s);
        Ink ink = inkOf(s.get());
        float centre = (ink.left + ink.right) / 2.f / float(s->w);
        EXPECT_NEAR(centre, c.inkCentre, 0.1f);
    }
}

TEST(Fonts, AFontThatCannotBeOpenedMeasuresNothingAndSaysSoOnce) {
    const std::string dir = fixtureDir("badfont");
    const std::string bad = dir + "/broken.ttf";
    std::ofstream(bad) << "not a font";
    Text t;
    t.setText("Score");
    // The file's path is given as the face, so the text names this broken file directly.
    t.setFont(bad, 16);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Vec2 first = Fonts::instance().measure(t, 2);
    Vec2 second = Fonts::instance().measure(t, 3); // another size: another attempt to open it
    SDL_Surface* picture = Fonts::instance().render(t, 2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(first.y, 0);
    EXPECT_EQ(second.x, 0);
    EXPECT_EQ(picture, nullptr);
    // Must be checked along with the next line: if the path were missing from the message, find
    // and rfind would both return npos and compare equal.
    EXPECT_NE(err.find(bad), std::string::npos);
    // The first and the last place of the path are the same only when it occurs once, although
    // three calls at two scales needed the font.
    EXPECT_EQ(err.find(bad), err.rfind(bad)) << "one message, not one per call: " << err;
}

TEST(Render, TextIsDrawnAtItsMeasuredPlaceInItsColour) {
    Screen s(640, 960, 320, 480);
    auto t = newText(s.layer(), "HHHH", 160, 240, "sans-serif", 20);
    t->setFillColor(1, 1, 0);
    s.draw();
    Rect2 b = t->contentBounds();
    int yellow = 0, outside = 0;
    // Scans 5 units beyond the measured box on each side, so ink that strays outside it is found
    // as well as ink inside.
    for (float y = b.y - 5; y < b.y + b.h + 5; y += 0.5f)
        for (float x = b.x - 5; x < b.x + b.w + 5; x += 0.5f) {
            Rgb p = s.at(x, y);
            bool lit = p.r > 128 || p.g > 128 || p.b > 128;
            if (!lit) continue;
            // Inside the box a lit pixel counts when it is within 40 of yellow, which leaves out
            // the dim antialiased edges. Outside it any lit pixel counts as a stray.
            if (b.contains({x, y}))
                yellow += near(p, {255, 255, 0}, 40) ? 1 : 0;
            else
                ++outside;
        }
    EXPECT_GT(yellow, 100);
    EXPECT_EQ(outside, 0);
}

TEST(Render, TextIsRenderedAgainOnlyWhenItChanges) {
    Screen s(640, 960, 320, 480);
    auto t = newText(s.layer(), "Score 1", 160, 240, "sans-serif", 16);
    s.draw();
    const uint64_t first = s.renderer().textRenders();
    EXPECT_EQ(first, 1u);
    struct Step {
        const char* name;
        void (*change)(Text&);
        // Counted over both draws that follow a change, so 1 means that the first draw rendered
        // the text anew and the second reused it.
        uint64_t renders; // more than before
    } steps[] = {
        {"nothing", [](Text&) {}, 0},
        {"moved, turned and faded", [](Text& x) { x.x += 7, x.rotation = 10, x.alpha = 0.5f; }, 0},
        {"recoloured", [](Text& x) { x.setFillColor(1, 0, 0); }, 0},
        {"same text again", [](Text& x) { x.setText("Score 1"); }, 0},
        {"new text", [](Text& x) { x.setText("Score 2"); }, 1},
        {"new size", [](Text& x) { x.setFont("sans-serif", 18); }, 1},
        {"wrapped", [](Text& x) { x.setText("Score 3 is a long line now"), x.wrapWidth = 50; }, 1},
    };
    uint64_t before = first;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        st.change(*t);
        s.draw();
        s.draw();
        EXPECT_EQ(s.renderer().textRenders() - before, st.renders);
        before = s.renderer().textRenders();
    }
}

TEST(Render, CachedPicturesDoNotPileUp) {
    const std::string dir = fixtureDir("cache");
    writeQuadrants(dir + "/assets/q.png", 40, 40);
    Screen s(640, 960, 320, 480, dir);
    auto spinner = newImage(s.layer(), "assets/q.png");
    spinner->setPosition(160, 240);
    s.draw();
    // What the picture alone needs after one draw; the limit after the loop is set relative to
    // this.
    const size_t baseline = s.renderer().textureCount();
    std::vector<Handle<Text>> texts;
    for (int frame = 0; frame < 60; ++frame) { // a turning, fading picture and fresh texts every frame
        spinner->rotation = float(frame * 3);
        spinner->alpha = 1 - frame / 100.f;
        texts.push_back(newText(s.layer(), "frame " + std::to_string(frame), 100, 100, "sans-serif", 12));
        // Keeps two texts alive and removes the oldest, so over 60 frames 58 texts are dropped. If
        // their textures stayed, the count would go far past the limit below.
        if (texts.size() > 2) {
            remove(texts.front());
            texts.erase(texts.begin());
        }
        s.draw();
    }
    EXPECT_LE(s.renderer().textureCount(), baseline + 2 * 2 + 1); // two live texts: pixels and copy
    for (auto& t : texts)
        remove(t);
    remove(spinner);
    s.draw();
    // Once nothing is left on the stage, one more draw must release the last cached textures too.
    EXPECT_EQ(s.renderer().textureCount(), 0u);
}

TEST(Render, TextFieldIsAWhiteBoxWithItsTextClippedAndACaretWhenFocused) {
    Screen s(640, 960, 320, 480);
    auto f = newTextField(s.layer(), 160, 100, 200, 30); // x 60..260, y 85..115
    // Finds the lowest red value in a strip of the field. The rows 90..110 stay clear of the
    // border at 85 and 115, and red alone will do because the field's colours are greys.
    auto darkest = [&](float x0, float x1) {
        int best = 255;
        for (float x = x0; x < x1; x += 0.5f)
            for (float y = 90; y < 110; y += 0.5f)
                best = std::min(best, s.at(x, y).r);
        return best;
    };
    s.draw();
    EXPECT_TRUE(near(s.at(250, 100), WHITE));
    // At scale 2, y 85.2 is pixel row 170, the first row of the box, where the border lies.
    EXPECT_TRUE(near(s.at(160, 85.2f), {153, 153, 153}, 20)) << "grey border";
    EXPECT_GT(darkest(62, 255), 250) << "an empty field, not focused: nothing but white";

    f->placeholder = "Your name";
    s.draw();
    const int placeholderInk = darkest(64, 200);
    EXPECT_LT(placeholderInk, 200) << "the placeholder shows";
    // The two limits tell the greys apart: a placeholder lies between 90 and 200, while real text
    // and the caret go below 90.
    EXPECT_GT(placeholderInk, 90) << "in grey";

    f->setText("Somchai ใจดี with a much longer name than the box");
    setKeyboardFocus(f.ref());
    s.draw();
    EXPECT_LT(darkest(64, 200), 90) << "the text in dark grey";
    // x 263 is 3 units past the right edge at 260; the long text would run through here if it were
    // not clipped.
    for (float y = 86; y < 115; y += 1)
        EXPECT_TRUE(near(s.at(263, y), BLACK)) << "nothing past the box, y " << y;

    f->setText("");
    s.draw();
    // The field still has the focus given above. The narrow strip and the limit of 90 mean that
    // the lighter placeholder cannot pass for the caret.
    EXPECT_LT(darkest(63.5f, 65.5f), 90) << "a caret at the start of an empty field";
}

TEST(HeadlessScreen, AScreenKeptAcrossRuntimesShowsTheNewRuntimesPictures) {
    const std::string dir = fixtureDir("rerun");
    auto solid = [&](Uint32 argb) {
        SDL_Surface* px = SDL_CreateRGBSurfaceWithFormat(0, 20, 20, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_FillRect(px, nullptr, argb);
        IMG_SavePNG(px, (dir + "/assets/p.png").c_str());
        SDL_FreeSurface(px);
    };
    // Lives outside the loop, so the second runtime draws on a screen that has already drawn the
    // first one's picture under the same path. If that picture were kept by path alone, red would
    // show again in the second pass.
    std::unique_ptr<HeadlessScreen> screen;
    for (auto [argb, want] : {std::pair{0xFFFF0000u, RED}, std::pair{0xFF00FF00u, GREEN}}) {
        solid(argb); // the same file, rewritten between the runs
        RuntimeOptions o;
        o.device = DeviceProfile{"test", "Win", "Test", 640, 960, "simulator"};
        o.contentWidth = 320, o.contentHeight = 480, o.assetDir = dir;
        Runtime rt(o);
        // Made on the first pass only, when there is a runtime to ask for the fit; both passes use
        // the same sizes, so the fit still holds.
        if (!screen) screen = std::make_unique<HeadlessScreen>(640, 960, rt.screenFit());
        auto img = newImage(rt.stage().scenesLayer(), "assets/p.png");
        img->setPosition(160, 240);
        screen->draw(rt.stage(), rt.assets());
        // The picture's centre: content point (160, 240) at scale 2.
        EXPECT_TRUE(near(pixelAt(screen->surface(), 320, 480), want));
    }
}

TEST(HeadlessScreen, SavesAReadablePngAndFailsCleanlyOnABadPath) {
    // SDL_WasInit returns the requested subsystems that are running, so 0 means video was never
    // started or has been shut down. It is asked before this test makes its own screen.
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
    // A loaded PNG may come back in another pixel layout, and pixelAt() reads ARGB8888 only.
    SurfacePtr argb(SDL_ConvertSurfaceFormat(back.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    Letterbox f = s.rt->screenFit();
    // Only x needs an offset: 320x570 content fills the full height of 640x960, so the bands are
    // at the sides. The point (100, 200) lands near pixel (218, 336).
    EXPECT_TRUE(near(pixelAt(argb.get(), int(f.offsetX + 100 * f.scale), int(200 * f.scale)), RED));
    // Pixel (10, 10) is in the left band, which is about 50 pixels wide, so the bands are saved as
    // part of the picture.
    EXPECT_TRUE(near(pixelAt(argb.get(), 10, 10), BLACK));

    EXPECT_FALSE(s.screen->savePng("/nonexistent-dir/shot.png"));
    // The error text is empty after a successful save and filled after a failed one, so it can be
    // shown to explain a false result.
    EXPECT_NE(s.screen->error(), "");
    EXPECT_FALSE(fs::exists("/nonexistent-dir/shot.png"));
}
