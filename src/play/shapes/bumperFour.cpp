#include "play/shapes/shapes.h"

namespace play::bumperFour {

// Only the feet of the figure are solid, 21 to 29.5 units below the middle of its picture.
ShapeSet physicsData(double scale) {
    return makeShapeSet({{"bumperFour", {polygon(2, 0, 0, false, {6, 59, -8, 57, -12, 44, -3, 42, 10, 45})}}},
                        scale);
}

} // namespace play::bumperFour
