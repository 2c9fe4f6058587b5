#pragma once
// Where each flipper sits: its picture's centre relative to its pivot, its angles, and the pivots
// of each stage. The stage builds the flippers from it and the art generator draws each flipper's
// pivot cap where the joint turns.
#include "platform/core/Display.h"

#include <array>

namespace play {

// Index of a flipper (and of its pivot and joint) in every list below.
enum FlipperIndex { LOWER_LEFT = 0, LOWER_RIGHT = 1, UPPER_LEFT = 2, UPPER_RIGHT = 3 };

// How a flipper sits on its pivot (content units, degrees clockwise).
struct FlipperPlacement {
    const char* name;      // image, shape module and body: "flipperleft", ...
    platform::Vec2 offset; // image centre = pivot + offset
    float startRotation;   // at rest
    float lower, upper;    // joint limits, from the start rotation
    float raiseSign;       // sign of the motor speed that raises it
};
const FlipperPlacement& flipperPlacement(int index);
// Pivot centres of a stage as offsets from (xCo, yCo), by FlipperIndex; nullptr for a bad stage.
const std::array<platform::Vec2, 4>* pivotPositions(int stageNumber);
// The pivot in the flipper's own picture, in content units from the picture's centre: the body is
// placed at pivot + offset and then turned to its start rotation about its centre.
platform::Vec2 pivotInPicture(int index);

} // namespace play
