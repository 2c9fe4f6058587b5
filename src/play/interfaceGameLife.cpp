#include "play/interfaceGameLife.h"

#include "app/appData.h"
#include "app/utiltext.h"

#include "platform/core/Objects.h"

#include <string>

namespace play::interfaceGameLife {

using namespace platform;

namespace {
constexpr float TOP = 50;
// White figures over the table's bright patches and moving ball need a rim to stay readable.
constexpr float TEXT_OUTLINE = 1;

struct Current {
    Handle<Text> time, score;
};
Current& current() {
    static Current c;
    return c;
}

Handle<Image> picture(const Handle<Group>& g, const char* path, float scale) {
    auto img = newImage(g, path);
    img->setScale(scale, scale);
    return img;
}

Handle<Text> label(const Handle<Group>& g, const std::string& text, float x, float y, float size) {
    auto t = newText(g, text, x, y, app::appData().embedfont, size);
    t->setFillColor(1, 1, 1);
    t->setOutline(TEXT_OUTLINE);
    return t;
}
} // namespace

Handle<Group> create() {
    const app::AppData& a = app::appData();
    const float s = float(a.resolutionScale), w = float(a.sWidth), h = float(a.sHeight), cy = float(a.yCo);
    auto hud = newGroup();
    auto backdrop = newRect(hud, float(a.xCo), cy, w, h);
    backdrop->alpha = 0; // no handler: touches pass to the flipper zones below

    auto life = picture(hud, "assets/interfacegame/bar_life.png", s);
    life->anchorX = 0, life->anchorY = 0;
    // Both plates sit just below the profile bar, whose lower half reaches 46 units down.
    life->setPosition(6, TOP);
    label(hud, " x " + a.countplay, 6 + life->width() * s * 0.68f, TOP + life->height() * s / 2, 14);

    const float plateX = w - 6 - 120 * s; // the score and time plates share this vertical line
    auto scorePlate = picture(hud, "assets/interfacegame/bgscore.png", s);
    scorePlate->setPosition(plateX, TOP + scorePlate->height() * s / 2);
    current().score = label(hud, "0", plateX, scorePlate->y, 25);

    constexpr float CLUB_X = 10, CLUB_GAP = 6;
    auto club = label(hud, a.teamName, CLUB_X, h - 80, 16);
    club->anchorX = 0, club->anchorY = 0;

    auto timePlate = picture(hud, "assets/interfacegame/bgtime.png", s);
    timePlate->anchorY = 1;
    timePlate->setPosition(plateX, h - 31);
    // A long club name shrinks rather than run under the time.
    app::utiltext::fitWidth(club, plateX - timePlate->width() * s / 2 - CLUB_GAP - CLUB_X);
    current().time = label(hud, std::to_string(a.MAXTIME), plateX, h - 67, 45);

    auto hintLeft = picture(hud, "assets/interfacegame/touch-l.png", s);
    hintLeft->anchorX = 0;
    hintLeft->setPosition(0, cy + 80);
    auto hintRight = picture(hud, "assets/interfacegame/touch-r.png", s);
    hintRight->anchorX = 1;
    hintRight->setPosition(w, cy + 80);
    return hud;
}

void updateTime(int seconds) {
    if (Text* t = current().time.get()) t->setText(std::to_string(seconds));
}

void updateScore(long long points) {
    if (Text* t = current().score.get()) t->setText(std::to_string(points));
}

} // namespace play::interfaceGameLife
