#include "play/shapes/shapes.h"
#include "play/shapes/tableWalls.h"

namespace play::pinball3 {

// Table 3: octagons beside the upper flippers feed them from the side walls, and roofs over the top
// corners lead a rising ball past the bumperTwo into the goal.
ShapeSet physicsData(double scale) {
    using tableWalls::innerPiece;
    const std::vector<FixtureRecord> guides = {
        innerPiece({-167, -141.5, -168, -114.5, -181, -110.5, -210, -129.5, -197, -139.5, -179, -148.5, -172,
                    -149.5, -167, -147.5}),
        // A guide from the wall over the octagon's highest corner, and a filler from its side down onto
        // the back of the upper flipper: a ball coming down the side rolls off the octagon onto the
        // flipper, and none can wedge between the two.
        innerPiece({-249, -190, -172, -152.5, -172, -149.5, -179, -148.5}),
        innerPiece({-249, -190, -179, -148.5, -197, -139.5}),
        innerPiece({-249, -190, -197, -139.5, -210, -129.5, -263.6, -129.5}),
        innerPiece({-167, -147.5, -146, -114, -155.1, -113}),
        innerPiece({-167, -147.5, -155.1, -113, -163.2, -108.6, -168, -114.5}),
        // The same on the right, round an octagon of the same shape.
        innerPiece({167, -147.5, 172, -149.5, 179, -148.5, 197, -139.5, 210, -129.5, 181, -110.5, 168, -114.5,
                    167, -141.5}),
        innerPiece({179, -148.5, 172, -149.5, 172, -152.5, 249, -190}),
        innerPiece({197, -139.5, 179, -148.5, 249, -190}),
        innerPiece({263.6, -129.5, 210, -129.5, 197, -139.5, 249, -190}),
        innerPiece({154, -108.2, 146.6, -109, 167, -147.5}),
        innerPiece({168, -114.5, 160.7, -104.8, 154, -108.2, 167, -147.5}),
        // Roofs over the top corners climb towards the goal: a ball rising beside the figures slides
        // along one past the bumperTwo into the goal.
        innerPiece({-216, -349.5, -48, -330, -48, -320, -168, -268, -223, -292}),
        innerPiece({223, -292, 168, -268, 48, -320, 48, -330, 216, -349.5}),
    };
    return makeShapeSet(tableWalls::table({guides, tableWalls::lowerInlanes()}), scale);
}

} // namespace play::pinball3
