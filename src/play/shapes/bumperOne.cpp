#include "play/shapes/shapes.h"

namespace play::bumperOne {

// A diamond on the lower half of the bumper picture.
ShapeSet physicsData(double scale) {
    return makeShapeSet(
        {{"bumperOne", {polygon(2, 0, 0.03, false, {-1.5, 24.5, -22.5, 11.5, -0.5, -2.5, 24.5, 10.5})}}},
        scale);
}

} // namespace play::bumperOne
