#include "app/popupgame.h"

#include "app/appData.h"
#include "app/loading.h"

#include "platform/Objects.h"

#include <map>

namespace app::popupgame {

using namespace platform;

namespace {
struct Layer {
    Handle<Group> group, prompt;
    std::map<int, Handle<Image>> messages;
};
Layer& layer() {
    static Layer current;
    return current;
}

constexpr std::pair<int, const char*> MESSAGES[] = {
    {3, "assets/game/message3.png"},   {2, "assets/game/message2.png"},   {1, "assets/game/message1.png"},
    {0, "assets/game/messagego.png"},  {30, "assets/game/messagetime.png"}, {9, "assets/game/next.png"},
    {6, "assets/game/over.png"},
};
} // namespace

Handle<Group> create() {
    const app::AppData& a = app::appData();
    Layer fresh;
    fresh.group = newGroup();
    fresh.group->isVisible = false;
    auto blocker = newRect(fresh.group, float(a.xCo), float(a.yCo), float(a.sWidth), float(a.sHeight));
    blocker->alpha = 0.001f;
    blocker->blockTouches();
    for (auto [code, path] : MESSAGES) {
        auto img = newImage(fresh.group, path);
        img->setScale(float(a.resolutionScale), float(a.resolutionScale));
        img->setPosition(float(a.xCo), float(a.yCo) - 30);
        img->isVisible = false;
        fresh.messages[code] = img;
    }
    fresh.prompt = newGroup(fresh.group); // the play-request prompt is built into it later
    fresh.prompt->isVisible = false;
    fresh.group->insert(app::loading::create());
    layer() = fresh;
    return fresh.group;
}

void showPopup(int code) {
    Layer& layer = popupgame::layer();
    Group* g = layer.group.get();
    if (!g) return;
    if (code == -1) {
        g->isVisible = false;
        return;
    }
    g->isVisible = true;
    for (auto& [c, img] : layer.messages)
        if (img) img->isVisible = c == code;
    if (Group* p = layer.prompt.get()) p->isVisible = false;
}

Handle<Group> current() { return layer().group; }

Handle<Group> prompt() { return layer().prompt; }

} // namespace app::popupgame
