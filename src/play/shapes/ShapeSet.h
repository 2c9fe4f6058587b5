#pragma once
// The physics outlines of the table's pictures. A shape-data module hands out a fresh ShapeSet per
// call of its physicsData, scaled once by the factor it was given. The records are plain data (the
// art generator reads the same outlines); get() turns them into the physics layer's fixtures.
#include "platform/physics/Physics.h"

#include <map>
#include <string>
#include <vector>

namespace play {

struct FixtureFilter {
    int categoryBits = 1;
    int maskBits = 65535;
    int groupIndex = 0;
};

// One convex fixture: a polygon in `shape` (x1, y1, x2, y2, ... in pixels of the picture, from its
// centre, clockwise on screen), or a circle of `radius` when `shape` is empty.
struct FixtureRecord {
    std::string pe_fixture_id;
    double density = 0;
    double friction = 0;
    double bounce = 0;
    bool isSensor = false;
    FixtureFilter filter;
    std::vector<double> shape;
    double radius = 0;
};

using BodyShapes = std::map<std::string, std::vector<FixtureRecord>>;

struct ShapeSet {
    BodyShapes data;

    // The fixtures of a body in stored order; none for a name the set does not hold.
    std::vector<platform::FixtureDef> get(const std::string& name) const;
    // The id of the index-th fixture (from 1) of a body; "" when there is no such fixture.
    std::string getFixtureId(const std::string& name, int index) const;
};

// A set built from unscaled data: every shape number (or the radius of a circle) times scale. A
// scale that is not a finite number above zero counts as 1, as if none had been given.
ShapeSet makeShapeSet(BodyShapes unscaled, double scale);

// A polygon record with the default filter and an empty id.
FixtureRecord polygon(double density, double friction, double bounce, bool isSensor,
                      std::vector<double> shape);

} // namespace play
