/*
 * Supplies the outlines of the four flippers from one common table. Each physicsData builds that
 * whole table afresh and scales it, so the body name later given to get(), not the namespace
 * called, decides which flipper comes out.
 */
#include "play/shapes/shapes.h"

namespace play {

namespace {

// Each flipper has its own outline; none is the mirror of another.
BodyShapes flipperBodies() {
    // The pieces are solid, with neither friction nor bounce of their own.
    auto piece = [](std::vector<double> shape) { return polygon(2, 0, 0, false, std::move(shape)); };
    // Returned by value: makeShapeSet scales its numbers in place, and a shared table would be
    // scaled again on the next call.
    return {
        {"flipperleft",
         {piece({57, -12, 44, 1, -31, 15, -43, 16, -53, -19, -46, -23, 52, -23}),
          piece({-60, -8, -58, -13, -43, 16, -50, 13, -60, 2}), piece({54, -1, 44, 1, 57, -12, 57, -2}),
          piece({-43, 16, -58, -13, -53, -19})}},
        {"flipperright",
         {piece({-56, -14, -51, -21, -49, -2, -56, -2}), piece({-51, -21, -19, 4, -49, -2}),
          piece({38, 17, 27, 14, 59, -11, 59, 2, 49, 15}), piece({58, -14, -3, -22, 46, -23, 52, -20}),
          piece({15, 12, 7, 10, 59, -11, 27, 14}),
          piece({-9, 7, -19, 4, -51, -21, -50, -22, 58, -14, 59, -11, 7, 10}),
          piece({58, -14, -50, -22, -3, -22})}},
        {"flipperleft2",
         {piece({-34, 10, -42, 1, -42, -6, -20, 10, -27, 12}), piece({37, -2, -30, -16, 35, -16, 37, -12}),
          piece({-42, -6, -12, 8, -20, 10}), piece({-42, -6, -37, -13, -30, -16, 37, -2, -12, 8}),
          piece({-37, -13, -42, -6, -40, -10})}},
        {"flipperright2",
         {piece({43, 1, 38, 7, 29, 11, 22, 11, -38, -2, -34, -16, 33, -16, 42, -9}),
          piece({29, 11, 38, 7, 38, 9}), piece({-34, -16, -38, -2, -38, -8})}},
    };
}

} // namespace

namespace flipperleft {
// The set holds the other three flippers too; get("flipperright") on it gives that flipper's seven
// pieces.
ShapeSet physicsData(double scale) {
    return makeShapeSet(flipperBodies(), scale);
}
} // namespace flipperleft
namespace flipperright {
ShapeSet physicsData(double scale) {
    return makeShapeSet(flipperBodies(), scale);
}
} // namespace flipperright
namespace flipperleft2 {
ShapeSet physicsData(double scale) {
    return makeShapeSet(flipperBodies(), scale);
}
} // namespace flipperleft2
namespace flipperright2 {
// The name to ask for here is "flipperright2", which has three pieces.
ShapeSet physicsData(double scale) {
    return makeShapeSet(flipperBodies(), scale);
}
} // namespace flipperright2

} // namespace play
