#include "app/appData.h"
#include "app/chrome.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"

#include <memory>

namespace app::buttonHome {

using namespace platform;

namespace {
// The arrow above the play button bobs without end: up 10 units, back, and again.
void bob(Handle<Image> arrow, float home, bool up) {
    if (!arrow) return;
    rt().tween(arrow, {.time = 300, .y = up ? home - 10 : home, .onComplete = [arrow, home, up] {
                           bob(arrow, home, !up);
                       }});
}
} // namespace

Handle<Group> create(std::function<void(const ButtonEvent&)> handler) {
    const AppData& a = appData();
    const float cx = float(a.xCo), cy = float(a.yCo), w = float(a.sWidth), h = float(a.sHeight);
    auto group = newGroup();
    auto pad = newRect(group, cx, cy, w, h);
    pad->alpha = 0;
    pad->isHitTestable = true;
    pad->blockTouches(); // nothing under the buttons reacts

    struct Spec {
        const char* id;
        const char* picture;
        float scale, x, y;
    } specs[] = {
        // The two rows of the lower block are 52 units high each: 56 apart leaves a gap a finger on
        // one never lands on the other in.
        {"playgame", "assets/home/bt-play.png", 0.4f, cx, cy + 34},
        {"howtoplay", "assets/home/bt-howto.png", 0.5f, cx - 76, h - 128},
        {"prizerule", "assets/home/bt-rule.png", 0.5f, cx + 76, h - 128},
        {"ranking", "assets/home/bt-ranking.png", 0.5f, cx - 76, h - 72},
        {"winner", "assets/home/bt-winner.png", 0.5f, cx + 76, h - 72},
        {"setting", "assets/home/option-button.png", 0.4f, w - 14, 14},
    };
    for (const Spec& s : specs) {
        auto b = newButton(group, {.id = s.id, .defaultFile = s.picture, .onEvent = handler});
        b->setScale(s.scale, s.scale);
        b->setPosition(s.x, s.y);
    }
    auto arrow = newImage(group, "assets/home/arrow.png");
    arrow->setScale(0.15f, 0.15f);
    arrow->setPosition(cx, cy);
    bob(arrow, cy, true);
    return group;
}

} // namespace app::buttonHome
