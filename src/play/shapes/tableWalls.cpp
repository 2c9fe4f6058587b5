/*
 * Supplies the wall and guide pieces that tables have in common and joins them with a table's own
 * pieces into one body. A table passes its groups, built with innerPiece(), to table(), which puts
 * the outer walls in front.
 */
#include "play/shapes/tableWalls.h"

namespace play::tableWalls {

std::vector<FixtureRecord> outerWalls() {
    auto wall = [](std::vector<double> shape) { return polygon(1, 0.2, 0, false, std::move(shape)); };
    return {
        wall({-355, 193.5, -220, -348.5, -209, -348.5, -341, 201.5}),
        wall({213, -327.5, -214, -328.5, -220, -347.5, 220, -347.5}),
        wall({339, 194.5, 207, -343.5, 219, -348.5, 353, 193.5}),
        wall({-354, 233.5, -354, 180.5, -55, 299.5, -56, 357.5}),
        wall({353, 234.5, 49, 357.5, 49, 302.5, 352, 179.5}),
    };
}

FixtureRecord innerPiece(std::vector<double> shape) {
    return polygon(2, 0, 0, false, std::move(shape));
}

// Each side is a fan of six pieces round one shared corner, (-150, 224) on the left and (154, 224)
// on the right. Neighbours repeat each other's corners, so a point must be moved in each piece
// that names it or a gap opens. Only the tops vary: with the shallow ones the left slope falls
// from 112 to 205.8 over 223.2 pixels, about 23 degrees.
std::vector<FixtureRecord> lowerInlanes(InlaneTops tops) {
    return {
        // Solid down to the slope and hugging what the back of the flipper sweeps, so that no ball
        // rests between the two.
        innerPiece({-342, 188, tops.leftX, tops.leftY, -98.3, 205.8, -150, 224}),
        innerPiece({-150, 224, -111.6, 208.4, -98.3, 205.8}),
        innerPiece({-111.6, 208.4, -121.7, 217.2, -150, 224}),
        innerPiece({-121.7, 217.2, -126.2, 230, -150, 224}),
        innerPiece({-126.2, 230, -123.8, 243.2, -150, 224}),
        innerPiece({-123.8, 243.2, -115.1, 253.5, -115.1, 278.6, -342, 188, -150, 224}),
        innerPiece({154, 224, 102.3, 205, tops.rightX, tops.rightY, 341, 187}),
        innerPiece({102.3, 205, 115.9, 207.7, 154, 224}),
        innerPiece({154, 224, 126.4, 216.8, 115.9, 207.7}),
        innerPiece({154, 224, 131, 229.9, 126.4, 216.8}),
        innerPiece({154, 224, 128.4, 243.6, 131, 229.9}),
        innerPiece({154, 224, 341, 187, 119.5, 276.9, 119.5, 254.2, 128.4, 243.6}),
    };
}

BodyShapes table(std::initializer_list<std::vector<FixtureRecord>> innerPieces) {
    std::vector<FixtureRecord> all = outerWalls();
    // For table 3 this gives 5 walls, 14 guides and 12 inlane pieces, 31 fixtures in all.
    for (const std::vector<FixtureRecord>& group : innerPieces)
        all.insert(all.end(), group.begin(), group.end());
    return {{"pinballMachinePhysics", std::move(all)}};
}

} // namespace play::tableWalls
