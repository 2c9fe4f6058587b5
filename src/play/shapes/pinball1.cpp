#include "play/shapes/shapes.h"
#include "play/shapes/tableWalls.h"

namespace play::pinball1 {

// The walls and guides of table 1.
ShapeSet physicsData(double scale) {
    using tableWalls::innerPiece;
    return makeShapeSet(tableWalls::table({
        innerPiece({-167, -250.5, -166, -269.5, -155, -260.5, -159, -235.5, -167, -233.5}),
        innerPiece({-166, -269.5, -156, -288, -146, -282, -155, -260.5}),
        innerPiece({-156, -288, -140, -302, -132, -294, -146, -282}),
        innerPiece({-140, -302, -120, -307, -120, -297, -132, -294}),
        innerPiece({167, -233.5, 159, -235.5, 155, -260.5, 166, -269.5, 167, -250.5}),
        innerPiece({155, -260.5, 146, -282, 156, -288, 166, -269.5}),
        innerPiece({146, -282, 132, -294, 140, -302, 156, -288}),
        innerPiece({132, -294, 120, -297, 120, -307, 140, -302}),
        // ledge
        innerPiece({-120, -307, -44, -305, -44, -297, -120, -297}),
        // right ledge
        innerPiece({120, -297, 44, -297, 44, -305, 120, -307}),
        // left inlane: from the side wall onto the back of the left flipper, solid down to the slope
        innerPiece({-342, 188, -321.5, 112, -111.8, 206.7, -150, 224}),
        innerPiece({-111.8, 206.7, -125.3, 220.2, -150, 224}),
        innerPiece({-125.3, 220.2, -126.9, 239.2, -150, 224}),
        innerPiece({-126.9, 239.2, -116.0, 254.8, -116.0, 278.2, -342, 188, -150, 224}),
        // right inlane
        innerPiece({154, 224, 116.1, 206.0, 320.8, 112, 341, 187}),
        innerPiece({154, 224, 130.0, 219.9, 116.1, 206.0}),
        innerPiece({154, 224, 131.7, 239.4, 130.0, 219.9}),
        innerPiece({154, 224, 341, 187, 120.4, 276.5, 120.4, 255.5, 131.7, 239.4}),
                        }),
                        scale);
}

} // namespace play::pinball1
