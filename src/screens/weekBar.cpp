/*
 * Builds a bar with a text and two end buttons, which the screen then updates through the handles
 * in Bar. The bar keeps no week number: the screen holds the position, moves it with step() and
 * passes it to showButtons(). Updates skip objects whose handles no longer resolve.
 */
#include "screens/weekBar.h"

#include "app/appData.h"
#include "app/utiltext.h"

#include "platform/core/Objects.h"

#include <algorithm>

namespace screens::weekBar {

using namespace platform;

namespace {
constexpr float TEXT_SCALE = 0.5f;
constexpr float BUTTON_X = 134; // the ends of the 300-unit bar, the buttons' centres just inside it
constexpr float BUTTON_HALF = 19, GAP = 4;
} // namespace

Bar create(const Handle<Group>& g, float x, float y, ButtonHandler onButton) {
    Bar bar;
    auto bg = newImage(g, "assets/ranking/bg-week.png");
    bg->setScale(0.5f, 0.5f);
    bg->setPosition(x, y);
    bar.text = newText(g, "", x, y, app::appData().embedfont, 34);
    bar.text->setScale(TEXT_SCALE, TEXT_SCALE);
    bar.text->setFillColor(1, 1, 1);
    auto button = [&](const char* id, const char* picture, float bx) {
        auto b = newButton(g, {.id = id, .defaultFile = picture, .onEvent = onButton});
        b->setScale(0.5f, 0.5f);
        b->setPosition(bx, y);
        b->isVisible = false;
        return b;
    };
    bar.back = button("btn_backWeek", "assets/prev-bt.png", x - BUTTON_X);
    bar.next = button("btn_nextWeek", "assets/next-bt.png", x + BUTTON_X);
    return bar;
}

void setText(const Bar& bar, const std::string& text) {
    Text* t = bar.text.get();
    if (!t) return;
    t->setText(text);
    // Undoes the shrinking left by an earlier long name, so that a short one returns to full size.
    t->setScale(TEXT_SCALE, TEXT_SCALE);
    // 134 - 19 - 4 leaves 111 units on each side of the centre, so the text may be 222 wide.
    const float room = BUTTON_X - BUTTON_HALF - GAP;
    app::utiltext::fitWidth(bar.text, 2 * room);
}

void showButtons(const Bar& bar, int position, int count) {
    if (Image* b = bar.back.get()) b->isVisible = position > 1;
    if (Image* n = bar.next.get()) n->isVisible = position < count;
}

void hideButtons(const Bar& bar) {
    // Position 1 of 1 has neither a previous nor a next week.
    showButtons(bar, 1, 1);
}

int step(int position, int by, int count) {
    // The lower bound is applied last, so an empty list (count 0) still gives 1; step(3, 1, 3)
    // stays at 3.
    return std::max(1, std::min(position + by, count));
}

} // namespace screens::weekBar
