/*
 * Builds the score card as one group, adding the dark layer first, then the two pictures, then the
 * texts. Vertical places are offsets from the card's top edge, so a change to CARD_Y moves header,
 * rows and total together. Buttons are added to the finished group by a separate call.
 */
#include "screens/scoreCard.h"

#include "app/appData.h"

#include "platform/core/Objects.h"

namespace screens::scoreCard {

using namespace platform;

namespace {
// The card picture is 600 x 420 design units; its rows and total box are drawn into it at these
// places (design units from its top), so the texts sit on them.
constexpr float CARD_W = 300, CARD_H = 210, CARD_Y = -20;
// Halved because the picture is drawn at half scale: 30.5 to the first row, 31 between rows, 176
// to the total. From the card's top at -125 the rows fall at -94.5, -63.5, -32.5 and -1.5, and the
// total at 51.
constexpr float ROW_FIRST = (34 + 27) / 2.f, ROW_PITCH = 62 / 2.f, TOTAL_Y = (288 + 64) / 2.f;
constexpr float HEADER_Y = CARD_Y - CARD_H / 2 - 26;
constexpr float TEXT_INSET = 26;

Handle<Text> text(const Handle<Group>& g, const std::string& s, float x, float y, float size, float anchorX) {
    auto t = newText(g, s, x, y, app::appData().embedfont, size);
    t->setScale(0.5f, 0.5f);
    // 0 holds a label by its left edge and 1 holds a value by its right, so longer texts grow
    // inward from the card's sides.
    t->anchorX = anchorX;
    t->setFillColor(1, 1, 1);
    return t;
}
} // namespace

Handle<Group> create(const Rows& rows, float shade, Order order) {
    const app::AppData& a = app::appData();
    auto g = newGroup();
    g->setPosition(float(a.xCo), float(a.yCo));

    auto layer = newRect(g, 0, 0, float(a.sWidth), float(a.sHeight));
    layer->setFillColor(0, 0, 0, 1);
    layer->alpha = shade;
    layer->blockTouches();

    auto picture = [&](const char* path, float y) {
        auto img = newImage(g, path);
        img->setScale(0.5f, 0.5f);
        img->setPosition(0, y);
    };
    // The header's position is the same in both orders; only its turn in the stacking differs.
    if (order == Order::HeaderFirst) picture("assets/result/head-resultscore.png", HEADER_Y);
    picture("assets/result/bg-resultscore.png", CARD_Y);
    if (order == Order::CardFirst) picture("assets/result/head-resultscore.png", HEADER_Y);

    const float top = CARD_Y - CARD_H / 2, left = -CARD_W / 2 + TEXT_INSET, right = CARD_W / 2 - TEXT_INSET;
    const std::string* values[4] = {&rows.stage1, &rows.stage2, &rows.stage3, &rows.team};
    for (int i = 0; i < 4; ++i) {
        const float y = top + ROW_FIRST + float(i) * ROW_PITCH;
        text(g, LABELS[i], left, y, 30, 0)->id = "label" + std::to_string(i + 1);
        text(g, *values[i], right, y, 32, 1)->id = "value" + std::to_string(i + 1);
    }
    auto total = text(g, rows.total, 0, top + TOTAL_Y, 72, 0.5f);
    total->id = "total";
    total->setFillColor(1, 0.85f, 0.1f);
    return g;
}

Handle<Image> button(const Handle<Group>& card, const char* id, const char* picture, float scale, float y,
                     ButtonHandler onEvent) {
    auto b = newButton(card, {.id = id, .defaultFile = picture, .onEvent = std::move(onEvent)});
    b->setScale(scale, scale);
    b->setPosition(0, y);
    return b;
}

} // namespace screens::scoreCard
