#include "play/shapes/flipperPlacement.h"

#include <cmath>

namespace play {

using platform::Vec2;

namespace {

const FlipperPlacement PLACEMENTS[4] = {
    {"flipperleft", {15, 13}, 30, -30, 0, -1},
    {"flipperright", {-15, 13}, -30, 0, 30, 1},
    // The upper pair rises 15 beyond the horizontal.
    {"flipperleft2", {10, 10}, 30, -45, 0, -1},
    {"flipperright2", {-11, 10}, -30, 0, 45, 1},
};

const std::array<Vec2, 4> PIVOTS[3] = {
    {{{-50, 116}, {52, 116}, {-76, -10}, {76, -12}}},
    {{{-50, 116}, {52, 116}, {-81, -38}, {80, -42}}},
    {{{-50, 116}, {52, 116}, {-74, -45}, {74, -44}}},
};

} // namespace

const FlipperPlacement& flipperPlacement(int index) {
    return PLACEMENTS[index & 3];
}

const std::array<Vec2, 4>* pivotPositions(int stageNumber) {
    return stageNumber >= 1 && stageNumber <= 3 ? &PIVOTS[stageNumber - 1] : nullptr;
}

Vec2 pivotInPicture(int index) {
    const FlipperPlacement& p = flipperPlacement(index);
    // The pivot lies at -offset from the centre on screen; undo the clockwise start rotation.
    const double a = p.startRotation * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double x = -p.offset.x, y = -p.offset.y;
    return {float(x * c + y * s), float(-x * s + y * c)};
}

} // namespace play
