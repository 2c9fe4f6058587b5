#pragma once
// The score card that the game-over screen and the ranking's popup share: a dark layer over the
// whole screen that takes every touch, the header and the card, four rows of a label and a value,
// and the total in large yellow figures. The group's origin is the screen's centre, so a popup
// grows from there; everything inside is placed relative to it.
#include "platform/core/Display.h"
#include "platform/core/Widgets.h"

#include <string>

namespace screens::scoreCard {

// The texts as they are to read.
struct Rows {
    std::string stage1, stage2, stage3, team, total;
};
// The game-over card puts its header below the card, the popup above it.
enum class Order { HeaderFirst, CardFirst };

inline constexpr const char* LABELS[4] = {"Pinball Stage 1", "Pinball Stage 2", "Pinball Stage 3",
                                          "คะแนนทีมที่เลือก"};
// Where the card's buttons start, below the total (relative to the centre).
inline constexpr float BUTTONS_TOP = 92;

// shade: the opacity of the black layer.
platform::Handle<platform::Group> create(const Rows& rows, float shade, Order order);
// An image button of the card at scale, centred at y (relative to the centre).
platform::Handle<platform::Image> button(const platform::Handle<platform::Group>& card, const char* id,
                                         const char* picture, float scale, float y,
                                         platform::ButtonHandler onEvent);

} // namespace screens::scoreCard
