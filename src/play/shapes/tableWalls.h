#pragma once
// What the three tables share: the five outer walls, and the settings of every inner piece.
#include "play/shapes/ShapeSet.h"

#include <initializer_list>
#include <vector>

namespace play::tableWalls {

// Left side, top, right side, lower-left slope, lower-right slope; in pixels of the table picture.
std::vector<FixtureRecord> outerWalls();
// A guide inside the field: density 2, no friction, no bounce.
FixtureRecord innerPiece(std::vector<double> shape);
// Where the slope of each lower inlane leaves its side wall, a little inside the wall; tables 2
// and 3 have the shallow ones.
struct InlaneTops {
    double leftX, leftY, rightX, rightY;
};
inline constexpr InlaneTops SHALLOW_INLANE_TOPS{-321.5, 112, 320.8, 112};
// The guides from each side wall onto the back of a lower flipper: the lower flippers stand at the
// same places in every stage, and so do these, down from where their slopes leave the walls.
std::vector<FixtureRecord> lowerInlanes(InlaneTops tops = SHALLOW_INLANE_TOPS);
// The walls followed by the groups of pieces in order, as body pinballMachinePhysics.
BodyShapes table(std::initializer_list<std::vector<FixtureRecord>> innerPieces);

} // namespace play::tableWalls
