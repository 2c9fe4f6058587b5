#include "screens/weekBar.h"

#include "app/appData.h"

#include "platform/Objects.h"

#include <algorithm>

namespace screens::weekBar {

using namespace platform;

Bar create(const Handle<Group>& g, float x, float y, ButtonHandler onButton) {
    Bar bar;
    auto bg = newImage(g, "assets/ranking/bg-week.png");
    bg->setScale(0.5f, 0.5f);
    bg->setPosition(x, y);
    bar.text = newText(g, "", x, y, app::appData().embedfont, 34);
    bar.text->setScale(0.5f, 0.5f);
    bar.text->setFillColor(1, 1, 1);
    auto button = [&](const char* id, const char* picture, float bx) {
        auto b = newButton(g, {.id = id, .defaultFile = picture, .onEvent = onButton});
        b->setScale(0.5f, 0.5f);
        b->setPosition(bx, y);
        b->isVisible = false;
        return b;
    };
    // The ends of the 300-unit bar, the buttons' centres just inside it.
    bar.back = button("btn_backWeek", "assets/prev-bt.png", x - 134);
    bar.next = button("btn_nextWeek", "assets/next-bt.png", x + 134);
    return bar;
}

void showButtons(const Bar& bar, int position, int count) {
    if (Image* b = bar.back.get()) b->isVisible = position > 1;
    if (Image* n = bar.next.get()) n->isVisible = position < count;
}

void hideButtons(const Bar& bar) {
    showButtons(bar, 1, 1);
}

int step(int position, int by, int count) {
    return std::max(1, std::min(position + by, count));
}

} // namespace screens::weekBar
