#include "play/shapes/shapes.h"
#include "play/shapes/tableWalls.h"

namespace play::pinball2 {

// The walls and guides of table 2.
ShapeSet physicsData(double scale) {
    using tableWalls::innerPiece;
    return makeShapeSet(tableWalls::table({
        innerPiece({-171, -245.5, -170, -264.5, -159, -255.5, -163, -230.5, -171, -228.5}),
        innerPiece({-170, -264.5, -160, -283, -150, -277, -159, -255.5}),
        innerPiece({-160, -283, -144, -297, -136, -289, -150, -277}),
        innerPiece({-144, -297, -124, -302, -124, -292, -136, -289}),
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

} // namespace play::pinball2
