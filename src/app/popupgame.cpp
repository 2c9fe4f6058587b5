/*
 * Builds a stage's hidden message layer and switches what it shows. create gathers a touch
 * blocker, the message images, the play-request prompt and a loading overlay in one group, then
 * stores their handles as the current layer. The show and hide functions work on that stored
 * layer, so create must run first; until then its handles are empty and the calls do nothing. A
 * message and the prompt replace each other, since showing one hides the other.
 */
#include "app/popupgame.h"

#include "app/appData.h"
#include "app/interactive.h"
#include "app/invitation.h"
#include "app/loading.h"

#include "platform/core/Objects.h"
#include "platform/core/Widgets.h"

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

// Codes must differ: create keeps each image under its code, so a repeated one would replace the
// earlier handle and leave that image out of later switching.
constexpr std::pair<int, const char*> MESSAGES[] = {
    {3, "assets/game/message3.png"},  {2, "assets/game/message2.png"},     {1, "assets/game/message1.png"},
    {0, "assets/game/messagego.png"}, {30, "assets/game/messagetime.png"}, {9, "assets/game/next.png"},
    {6, "assets/game/over.png"},
};
// Hides every message image, the prompt and the layer (of the layer built last).
void hideAll() {
    Layer& l = layer();
    for (auto& [c, img] : l.messages)
        if (img) img->isVisible = false;
    if (Group* p = l.prompt.get()) p->isVisible = false;
    if (Group* g = l.group.get()) g->isVisible = false;
}

void closePrompt(const Handle<Group>& prompt) {
    // The hiding is left to popupout's callback, so the layer does not vanish ahead of the
    // pop-out.
    interactive::popupout(prompt, [] { hideAll(); });
}

// The play-request prompt, centred on the screen so that its pop-in grows from the middle.
Handle<Group> buildPrompt(const Handle<Group>& layerGroup) {
    const AppData& a = appData();
    const float scale = float(a.resolutionScale);
    auto prompt = newGroup(layerGroup);
    prompt->setPosition(float(a.xCo), float(a.yCo));
    prompt->isVisible = false;
    // Drawn at twice the screen's resolution, like every picture: at full size it ran past both
    // edges of the screen.
    auto panel = newImage(prompt, "assets/bgpopup.png");
    panel->setScale(scale, scale);
    panel->setPosition(0, 0);
    auto text = newText(prompt, "จำนวนการเล่นไม่พอ", 0, -40, a.embedfont, 40);
    // Made at size 40 and halved, the text shows at 20 of the prompt's units.
    text->setScale(0.5f, 0.5f);
    text->setFillColor(1, 0.85f, 0);
    Handle<Group> self = prompt;
    auto request = newButton(
        prompt,
        {.id = "requestBtn", .defaultFile = "assets/bt-req.png", .onEvent = [self](const ButtonEvent& e) {
             if (e.phase != Phase::Ended) return;
             interactive::button(Handle<DisplayObject>(e.target));
             // The invitation outlives the prompt: it is closed at once.
             invitation::start();
             closePrompt(self);
         }});
    request->setScale(scale, scale);
    request->setPosition(0, 0);
    auto close = newButton(
        prompt,
        {.id = "closeBtn", .defaultFile = "assets/bt-close.png", .onEvent = [self](const ButtonEvent& e) {
             if (e.phase != Phase::Ended) return;
             interactive::button(Handle<DisplayObject>(e.target));
             closePrompt(self);
         }});
    close->setScale(scale, scale);
    close->setPosition(0, 40);
    return prompt;
}

} // namespace

Handle<Group> create() {
    const app::AppData& a = app::appData();
    Layer fresh;
    fresh.group = newGroup();
    fresh.group->isVisible = false;
    auto blocker = newRect(fresh.group, float(a.xCo), float(a.yCo), float(a.sWidth), float(a.sHeight));
    // Too faint to see, the rectangle still covers the content area and stops touches while the
    // group is visible.
    blocker->alpha = 0.001f;
    blocker->blockTouches();
    for (auto [code, path] : MESSAGES) {
        auto img = newImage(fresh.group, path);
        img->setScale(float(a.resolutionScale), float(a.resolutionScale));
        img->setPosition(float(a.xCo), float(a.yCo) - 30);
        img->isVisible = false;
        fresh.messages[code] = img;
    }
    fresh.prompt = buildPrompt(fresh.group);
    // Inserted last, the overlay lies above the messages and the prompt. It is also the one
    // showLoad acts on until another is created.
    fresh.group->insert(app::loading::create());
    // Stored only once complete. An earlier layer's handles are replaced, but its group is not
    // removed here.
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
    // One pass shows the match and hides the rest: code 2 leaves only message2.png visible. A code
    // without an image hides them all, while the blocker stays active.
    for (auto& [c, img] : layer.messages)
        if (img) img->isVisible = c == code;
    if (Group* p = layer.prompt.get()) p->isVisible = false;
}

void showrequest() {
    Layer& l = layer();
    Group* g = l.group.get();
    Group* p = l.prompt.get();
    if (!g || !p) return;
    for (auto& [c, img] : l.messages)
        if (img) img->isVisible = false;
    p->isVisible = true;
    g->isVisible = true;
    interactive::popupin(l.prompt);
}

void hideEverything() {
    hideAll();
}

Handle<Group> current() {
    return layer().group;
}

Handle<Group> prompt() {
    return layer().prompt;
}

} // namespace app::popupgame
