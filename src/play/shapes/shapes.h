#pragma once
// The fourteen shape-data modules. Each physicsData builds a new set on every call, scaled once by
// the factor given (1 when none is). The stages pass resolutionScale, the factor of the pictures.
#include "play/shapes/ShapeSet.h"

namespace play {

namespace pinball1 {
ShapeSet physicsData(double scale = 1);
}
namespace pinball2 {
ShapeSet physicsData(double scale = 1);
}
namespace pinball3 {
ShapeSet physicsData(double scale = 1);
}
namespace bumperOne {
ShapeSet physicsData(double scale = 1);
}
namespace bumperTwo {
ShapeSet physicsData(double scale = 1);
}
namespace bumperThree {
ShapeSet physicsData(double scale = 1);
}
namespace bumperFour {
ShapeSet physicsData(double scale = 1);
}
namespace purpleBumper {
ShapeSet physicsData(double scale = 1);
}
namespace goal {
ShapeSet physicsData(double scale = 1);
}
namespace hold {
ShapeSet physicsData(double scale = 1);
}
// The four flipper modules hold the same data: all four flipper bodies each.
namespace flipperleft {
ShapeSet physicsData(double scale = 1);
}
namespace flipperright {
ShapeSet physicsData(double scale = 1);
}
namespace flipperleft2 {
ShapeSet physicsData(double scale = 1);
}
namespace flipperright2 {
ShapeSet physicsData(double scale = 1);
}

// The module of a table (1 to 3) or of an object kind by its name; an empty set for anything else.
ShapeSet tableShapes(int stageNumber, double scale);
ShapeSet objectShapes(const std::string& module, double scale);

} // namespace play
