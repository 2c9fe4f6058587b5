/*
 * Looks up shape data, for a table by its stage number or for an object by its module name, and
 * has it built at the scale given. An unknown number or name gives an empty set and no error, so a
 * mistyped name shows up only as missing shapes.
 */
#include "play/shapes/shapes.h"

namespace play {

ShapeSet tableShapes(int stageNumber, double scale) {
    switch (stageNumber) {
    case 1:
        return pinball1::physicsData(scale);
    case 2:
        return pinball2::physicsData(scale);
    case 3:
        return pinball3::physicsData(scale);
    default:
        return {};
    }
}

ShapeSet objectShapes(const std::string& module, double scale) {
    using Maker = ShapeSet (*)(double);
    // The map is filled once and holds functions, not sets, so a call builds just the one module
    // it asks for.
    static const std::map<std::string, Maker> makers = {
        {"bumperOne", bumperOne::physicsData},
        {"bumperTwo", bumperTwo::physicsData},
        {"bumperThree", bumperThree::physicsData},
        {"bumperFour", bumperFour::physicsData},
        {"purpleBumper", purpleBumper::physicsData},
        {"goal", goal::physicsData},
        {"hold", hold::physicsData},
        {"flipperleft", flipperleft::physicsData},
        {"flipperright", flipperright::physicsData},
        {"flipperleft2", flipperleft2::physicsData},
        {"flipperright2", flipperright2::physicsData},
    };
    auto it = makers.find(module);
    return it == makers.end() ? ShapeSet{} : it->second(scale);
}

} // namespace play
