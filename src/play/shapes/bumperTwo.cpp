/*
 * Builds the bumperTwo body from six convex pieces, which together form one solid, frictionless
 * outline with a slight bounce.
 */
#include "play/shapes/shapes.h"

namespace play::bumperTwo {

// Moving a corner that neighbouring pieces share means changing it in each of them, or a gap
// opens.
ShapeSet physicsData(double scale) {
    auto piece = [](std::vector<double> shape) { return polygon(2, 0, 0.1, false, std::move(shape)); };
    return makeShapeSet({{"bumperTwo",
                          {piece({-21, -27, -13, -29, -5, 19, -16, 17, -26, 13, -35, 3, -31, -17, -28, -23}),
                           piece({33, -12, 34, -3, 34, 0, 7, -30, 12, -29, 20, -26, 29, -20}),
                           piece({28, 12, 19, 17, 7, 19, -5, 19, -13, -29, -6, -30, 34, 0, 33, 6}),
                           piece({-31, -17, -35, 3, -35, -10, -33, -16}), piece({-35, 3, -26, 13, -32, 8}),
                           piece({7, -30, 34, 0, -6, -30, 0, -31})}}},
                        scale);
}

} // namespace play::bumperTwo
