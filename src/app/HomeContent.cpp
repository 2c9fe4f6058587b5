/*
 * Builds the home screen's artwork and returns it as one group, laid out around the centre that
 * appData gives. Most pieces go through place, which halves the image's own size; the logo at the
 * top keeps a fixed y of 52, while the others move with the centre.
 */
#include "app/appData.h"
#include "app/chrome.h"

#include "platform/core/Objects.h"

namespace app::HomeContent {

using namespace platform;

Handle<Group> create() {
    const AppData& a = appData();
    const float cx = float(a.xCo), cy = float(a.yCo);
    auto group = newGroup();
    auto pad = newRect(group, cx, cy, float(a.sWidth), float(a.sHeight));
    pad->alpha = 0;
    auto place = [&](const char* path, float x, float y) {
        auto img = newImage(group, path);
        img->setScale(0.5f, 0.5f);
        img->setPosition(x, y);
        return img;
    };
    place("assets/home/bpl-logo.png", cx, 52);
    // Given its size outright, then halved like the rest: 720 x 177 shows as 360 x 88.5.
    auto chair = newImageRect(group, "assets/home/chair.png", 720, 177);
    chair->setScale(0.5f, 0.5f);
    chair->setPosition(cx, cy + 62);
    // The campaign logo with the ball and the bottle, above the centre.
    place("assets/home/cam-logo.png", cx, cy - 105);
    place("assets/home/ball.png", cx - 106, cy - 2);
    place("assets/home/bottle.png", cx + 112, cy + 24);
    return group;
}

} // namespace app::HomeContent
