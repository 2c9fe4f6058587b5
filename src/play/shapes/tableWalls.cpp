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

BodyShapes table(std::vector<FixtureRecord> innerPieces) {
    std::vector<FixtureRecord> all = outerWalls();
    for (FixtureRecord& r : innerPieces)
        all.push_back(std::move(r));
    return {{"pinballMachinePhysics", std::move(all)}};
}

} // namespace play::tableWalls
