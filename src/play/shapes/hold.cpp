/*
 * Builds the hold body from four convex pieces that share edges.
 */
#include "play/shapes/shapes.h"

namespace play::hold {

ShapeSet physicsData(double scale) {
    // The pieces are all sensors: they report contact with the ball but do not deflect it.
    auto piece = [](std::vector<double> shape) { return polygon(2, 0, 0, true, std::move(shape)); };
    return makeShapeSet(
        {{"hold",
          {piece({-25, -5.5, -19, -11.5, -4, -16.5, 6, -16.5, 27, -3.5, 4, 16.5, -20, 11.5, -26, 3.5}),
           piece({27, -3.5, 6, -16.5, 21, -11.5}), piece({25, 6.5, 18, 12.5, 4, 16.5, 27, -3.5, 27, 1.5}),
           piece({-4, 16.5, -16, 13.5, -20, 11.5, 4, 16.5})}}},
        scale);
}

} // namespace play::hold
