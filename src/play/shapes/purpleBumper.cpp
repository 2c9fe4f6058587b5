#include "play/shapes/shapes.h"

namespace play::purpleBumper {

// A sensor: the ball passes through and scores on entering (and again on leaving once unlit).
ShapeSet physicsData(double scale) {
    auto piece = [](std::vector<double> shape) { return polygon(2, 0, 0, true, std::move(shape)); };
    return makeShapeSet(
        {{"purpleBumper",
          {piece({-29, -43, -45, -18, -55, -32, -49, -47}),
           piece({51, -32, 41, -15, 22, 3, 24, -43, 41, -47}),
           piece({16, 31, -28, 3, -45, -18, -3, -42, 22, 3, 27, 19}), piece({22, 3, 41, -15, 34, 4}),
           piece({-3, -42, -45, -18, -29, -43, -16, -49}), piece({24, -43, 22, 3, -3, -42, 10, -49}),
           piece({-45, -18, -28, 3, -40, 2}), piece({-28, 3, 16, 31, 9, 47, -18, 29, -29, 20}),
           piece({-10, 48, -18, 29, 9, 47, 1, 51})}}},
        scale);
}

} // namespace play::purpleBumper
