// The window's size on a display: the device's shape in 92 % of the usable area, taken down a
// little to a content scale the pictures are drawn at, when the content comes out exactly there.
#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {
struct Profile {
    int w, h;
    float cw, ch;
};
constexpr Profile DESKTOP{720, 1280, 320, 570}, IPHONE5{640, 1136, 320, 568};
// The game's: its pictures' own 2, its profiles' screens, the desktop window on common displays.
const std::vector<double> DRAWN = {2.0,         768.0 / 360, 1280.0 / 570, 800.0 / 320, 1920.0 / 570,
                                   706.0 / 570, 828.0 / 570, 942.0 / 570,  993.0 / 570, 1104.0 / 570};
} // namespace

TEST(WindowSize, TakesADrawnScaleALittleBelowItsFitWhereTheContentComesOutExactlyThere) {
    struct Case {
        const char* what;
        Profile device;
        int usableW, usableH;
        std::vector<double> drawn;
        WindowSize want;
        double scale; // the content's pixels per unit there; 0: none of drawn
    } cases[] = {
        {"1280 x 1024: 92 % is a drawn scale", DESKTOP, 1280, 1024, DRAWN, {530, 942}, 942.0 / 570},
        {"1920 x 1080 less a 40-pixel panel: 956 tall fits, down to 942",
         DESKTOP,
         1920,
         1040,
         DRAWN,
         {530, 942},
         942.0 / 570},
        {"1920 x 1440: the device's own screen", DESKTOP, 1920, 1440, DRAWN, {720, 1280}, 1280.0 / 570},
        {"larger than the device: never larger", DESKTOP, 2560, 1600, DRAWN, {720, 1280}, 1280.0 / 570},
        {"1920 x 1200", DESKTOP, 1920, 1200, DRAWN, {621, 1104}, 1104.0 / 570},
        {"1240 tall: the pictures' own scale of 2", DESKTOP, 1920, 1240, DRAWN, {641, 1140}, 2.0},
        {"1000 tall: the next scale below is over 8 % off, as fitted",
         DESKTOP,
         1280,
         1000,
         DRAWN,
         {517, 920},
         0},
        {"no drawn scales: as fitted", DESKTOP, 1280, 1024, {}, {529, 942}, 0},
        {"a scale above the fit is never taken", DESKTOP, 1280, 1024, {1104.0 / 570}, {529, 942}, 0},
        {"an iPhone 5's 568 units are no whole pixels there: as fitted",
         IPHONE5,
         1280,
         1024,
         DRAWN,
         {530, 942},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WindowSize got =
            windowSize(c.device.w, c.device.h, c.device.cw, c.device.ch, c.usableW, c.usableH, c.drawn);
        EXPECT_EQ(got.w, c.want.w);
        EXPECT_EQ(got.h, c.want.h);
        // Never beyond 92 % of the usable area, nor bigger than the device's screen.
        EXPECT_LE(got.h, std::min(c.device.h, static_cast<int>(0.92 * c.usableH) + 1));
        if (c.scale > 0) {
            EXPECT_FLOAT_EQ(letterbox(c.device.cw, c.device.ch, got.w, got.h).scale, c.scale);
        }
    }
}
