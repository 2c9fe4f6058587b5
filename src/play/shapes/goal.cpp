#include "play/shapes/shapes.h"

namespace play::goal {

// A sensor a little above the middle of the goal picture, reaching into the top wall.
ShapeSet physicsData(double scale) {
    return makeShapeSet({{"goal", {polygon(2, 0, 0, true, {41.5, -30, 41.5, 13, -42.5, 13, -42.5, -30})}}},
                        scale);
}

} // namespace play::goal
