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
// The guides from each side wall onto the back of a lower flipper: the lower flippers stand at the
// same places in every stage, and so do these.
std::vector<FixtureRecord> lowerInlanes();
// The walls followed by the groups of pieces in order, as body pinballMachinePhysics.
BodyShapes table(std::initializer_list<std::vector<FixtureRecord>> innerPieces);

} // namespace play::tableWalls
