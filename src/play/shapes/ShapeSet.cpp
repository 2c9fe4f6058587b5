/*
 * Holds the steps between raw outline numbers and physics fixtures. Scaling happens once, in
 * makeShapeSet, so get() only converts the stored doubles and can be called repeatedly with the
 * same result.
 */
#include "play/shapes/ShapeSet.h"

#include <cmath>

namespace play {

std::vector<platform::FixtureDef> ShapeSet::get(const std::string& name) const {
    std::vector<platform::FixtureDef> out;
    auto it = data.find(name);
    if (it == data.end()) return out;
    for (const FixtureRecord& r : it->second) {
        platform::FixtureDef f;
        f.density = float(r.density);
        f.friction = float(r.friction);
        f.bounce = float(r.bounce);
        f.isSensor = r.isSensor;
        f.filter = {uint16_t(r.filter.categoryBits), uint16_t(r.filter.maskBits),
                    int16_t(r.filter.groupIndex)};
        // An odd trailing number has no partner; it is dropped rather than read past the end.
        for (size_t i = 0; i + 1 < r.shape.size(); i += 2)
            f.vertices.push_back({float(r.shape[i]), float(r.shape[i + 1])});
        // Only a record without shape numbers is a circle; a polygon's radius is not passed on.
        if (r.shape.empty()) f.radius = float(r.radius);
        out.push_back(std::move(f));
    }
    return out;
}

std::string ShapeSet::getFixtureId(const std::string& name, int index) const {
    auto it = data.find(name);
    // The range is checked before the cast and the subtraction: index 1 reads element 0, while 0
    // or size + 1 gives an empty id.
    if (it == data.end() || index < 1 || size_t(index) > it->second.size()) return "";
    return it->second[size_t(index) - 1].pe_fixture_id;
}

ShapeSet makeShapeSet(BodyShapes unscaled, double scale) {
    // NaN compares false with <= 0, so it needs the isfinite test.
    if (!std::isfinite(scale) || scale <= 0) scale = 1;
    for (auto& [name, records] : unscaled)
        for (FixtureRecord& r : records) {
            // At scale 0.5 a corner at (6, 59) moves to (3, 29.5).
            if (r.shape.empty())
                r.radius *= scale;
            else
                for (double& v : r.shape)
                    v *= scale;
        }
    return ShapeSet{std::move(unscaled)};
}

FixtureRecord polygon(double density, double friction, double bounce, bool isSensor,
                      std::vector<double> shape) {
    FixtureRecord r;
    r.density = density;
    r.friction = friction;
    r.bounce = bounce;
    r.isSensor = isSensor;
    r.shape = std::move(shape);
    return r;
}

} // namespace play
