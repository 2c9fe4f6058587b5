#pragma once
// What the three tables share: the five outer walls, and the settings of every inner piece.
#include "play/shapes/ShapeSet.h"

#include <vector>

namespace play::tableWalls {

// Left side, top, right side, lower-left slope, lower-right slope; in pixels of the table picture.
std::vector<FixtureRecord> outerWalls();
// A guide inside the field: density 2, no friction, no bounce.
FixtureRecord innerPiece(std::vector<double> shape);
// The walls followed by the pieces, as body pinballMachinePhysics.
BodyShapes table(std::vector<FixtureRecord> innerPieces);

} // namespace play::tableWalls
