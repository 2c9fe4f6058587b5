/*
 * Builds the bumperThree body from five convex pieces that meet along shared edges, since a single
 * fixture has to be convex.
 */
#include "play/shapes/shapes.h"

namespace play::bumperThree {

// A sensor: the ball rolls over it.
ShapeSet physicsData(double scale) {
    // Gives the pieces the same material and sensor flag, so the body behaves as one area.
    auto piece = [](std::vector<double> shape) { return polygon(2, 0, 0, true, std::move(shape)); };
    return makeShapeSet({{"bumperThree",
                          {piece({36, 28, 30, 35, -26, 11, -12, 7, 13, 7, 21, 9, 31, 14, 36, 20}),
                           piece({-36, 20, -32, 15, -30, 15, -30, 35, -36, 28}),
                           piece({-28, 35, -26, 11, 28, 35, 25, 38, 1, 43, -10, 42, -25, 38}),
                           piece({-26, 11, -28, 35, -30, 35, -30, 15}), piece({-26, 11, 30, 35, 28, 35})}}},
                        scale);
}

} // namespace play::bumperThree
