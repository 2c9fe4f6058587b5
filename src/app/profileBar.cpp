#include "app/appData.h"
#include "app/chrome.h"
#include "app/interactive.h"
#include "app/utiltext.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/net/Digest.h"
#include "platform/net/Http.h"
#include "platform/render/Assets.h"

namespace app::profileBar {

using namespace platform;

namespace {
// Places inside the bar, in design units from its centre (the bar is shown at half size and only
// its lower half is below the top edge).
constexpr float ROW_Y = 46;
constexpr float BAR_SCALE = 0.5f;
constexpr float PICTURE_SIZE = 60;
// The centre logo's half width and the room the name keeps from it and from the placeholder.
constexpr float LOGO_HALF = 32, NAME_GAP = 14;
// The bar picture is drawn for the 360-wide screen and runs past both edges of a 320-wide one, so
// its two ends are placed from the screen's edges, not the picture's: this far in, as on the
// 360-wide screen where the picture ends at the edges.
constexpr float END_INSET = 62;

// x of the back button (left) and of the placeholder (right) for a content area this wide.
float endX(double contentWidth) {
    const float halfWidth = float(contentWidth) / 2 / BAR_SCALE;
    return halfWidth - END_INSET;
}
} // namespace

std::string firstName(const std::string& userName) {
    std::string s = userName;
    if (!s.empty() && s[0] == ' ') s.erase(0, 1);
    return s.substr(0, s.find(' '));
}

std::string pictureFileName(long long epochSeconds, const std::string& key, const std::string& userId) {
    return md5Hex(std::to_string(epochSeconds) + key + userId) + ".jpg";
}

Handle<Group> create(std::function<void()> back) {
    const AppData& a = appData();
    auto bar = newGroup();
    bar->setPosition(float(a.xCo), 0);
    bar->setScale(BAR_SCALE, BAR_SCALE);
    const float backX = -endX(a.sWidth), thumbX = endX(a.sWidth);

    newImageRect(bar, "assets/profile/bar.png", 720, 184);

    auto backButton = newButton(
        bar,
        {.id = "back", .defaultFile = "assets/profile/back.png", .onEvent = [back](const ButtonEvent& e) {
             if (e.phase != Phase::Ended) return;
             interactive::button(Handle<DisplayObject>(e.target));
             interactive::func(back);
         }});
    backButton->setPosition(backX, ROW_Y);

    auto thumb = newImage(bar, "assets/profile/thump.png");
    thumb->setPosition(thumbX, ROW_Y);
    auto logo = newImage(bar, "assets/profile/logo.png");
    logo->setPosition(0, ROW_Y);

    const float nameEnd = thumbX - PICTURE_SIZE / 2 - NAME_GAP;
    auto name = newText(bar, firstName(a.user_name), nameEnd, ROW_Y, a.embedfont, 40);
    name->anchorX = 1; // ends just left of the placeholder
    name->setFillColor(1, 1, 1);
    // A long name shrinks rather than run over the logo (room in screen units: the bar is halved).
    utiltext::fitWidth(name, (nameEnd - LOGO_HALF - NAME_GAP) * BAR_SCALE);

    if (!a.user_id.empty()) {
        const std::string file = pictureFileName(rt().epochSeconds(), a.KEYMD5, a.user_id);
        const std::string url = a.graph_base + a.user_id + "/picture";
        rt().http().download(url, file, [bar, thumbX](const HttpResult& r) {
            // The fetch runs on after its bar is gone; a late picture is shown nowhere. A file that
            // is no picture, or one we refuse, leaves the placeholder as a failed fetch does.
            if (r.error || !bar || !rt().assets().info(r.file).ok()) return;
            auto pic = newImageFile(bar, r.file, PICTURE_SIZE, PICTURE_SIZE);
            pic->setPosition(thumbX, ROW_Y);
        });
    }
    // The back key (Esc at the window) presses the back button, as a finger would, while the bar exists.
    rt().device().onBackKey(bar.ref(), [backButton] {
        if (Image* b = backButton.get()) rt().tapAt(b->contentCenter());
    });
    return bar;
}

} // namespace app::profileBar
