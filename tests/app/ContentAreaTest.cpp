/*
 * Runs app::chooseContentArea over a table of device models and screen sizes and compares the
 * width and height it chooses with each row's.
 */
#include "support/Fixture.h"

#include "app/contentArea.h"

#include "platform/core/Device.h"

using namespace platform;

TEST(ContentArea, ChosenFromModelAndScreen) {
    // Rows sit on both sides of a cut: an iPhone 961 pixels high gets 568 and one of 960 gets 480,
    // while a Phone goes from 512 to 570 between 1720 and 1721.
    struct Case {
        const char* model;
        int w, h;
        float cw, ch;
    } cases[] = {
        {"iPad", 768, 1024, 360, 480},
        {"iPad Air", 1536, 2048, 360, 480},
        {"iPhone", 640, 1136, 320, 568},
        {"iPhone", 640, 961, 320, 568},
        {"iPhone", 640, 960, 320, 480},
        {"iPod touch", 640, 960, 320, 480},
        {"Nexus 5", 1080, 1920, 320, 570},
        {"Nexus 7", 800, 1280, 320, 512},
        {"Desktop", 720, 1280, 320, 570},
        {"Phone", 1000, 1720, 320, 512}, // exactly 1.72 is not more than 1.72
        {"Phone", 1000, 1721, 320, 570},
    };
    for (const Case& c : cases) {
        DeviceProfile p{"x", "Android", c.model, c.w, c.h, "device"};
        app::ContentArea a = app::chooseContentArea(p);
        EXPECT_EQ(a.width, c.cw) << c.model << " " << c.w << "x" << c.h;
        EXPECT_EQ(a.height, c.ch) << c.model << " " << c.w << "x" << c.h;
    }
}
