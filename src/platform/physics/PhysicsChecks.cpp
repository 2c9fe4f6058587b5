/*
 * Vets body, fixture and joint definitions before they reach Box2D, which asserts on bad shapes
 * instead of explaining them. A check returns an empty string to accept, or the first reason found
 * to refuse. checkBody passes its fixtures to checkFixture, which leaves polygons to checkPolygon,
 * and the reason travels back up as text. Telling the refusal on standard error is a separate
 * step, taken by the caller.
 */
#include "platform/physics/PhysicsChecks.h"

#include "platform/physics/PhysicsUnits.h"

#include <cstdio>
#include <set>
#include <utility>

namespace platform::physics {

namespace {

// Box2D welds points closer than half its slop and asserts on the polygons that leaves
// degenerate; we refuse anything near that instead of handing it over.
constexpr float MIN_EDGE_M = b2_linearSlop;
constexpr float MIN_AREA_M2 = b2_linearSlop * b2_linearSlop;
// How far a vertex may bend the wrong way (as the sine of the turn) before the polygon counts
// as concave: traced artwork has nearly straight runs that round either way.
constexpr float CONCAVE_TOLERANCE = 1e-4f;

} // namespace

std::string checkPolygon(const std::vector<Vec2>& vs) {
    const size_t n = vs.size();
    if (n < 3 || n > b2_maxPolygonVertices)
        return "a polygon needs 3 to " + std::to_string(b2_maxPolygonVertices) + " vertices, not " +
               std::to_string(n);
    std::vector<b2Vec2> p;
    for (Vec2 v : vs) {
        if (!finite(v)) return "a vertex is not a finite number";
        p.push_back(toMeters(v));
    }
    // All pairs are compared, not just neighbours, since an outline may return to an earlier
    // vertex. Passing this also means that no edge below has zero length.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (b2DistanceSquared(p[i], p[j]) < MIN_EDGE_M * MIN_EDGE_M)
                return "vertices " + std::to_string(i + 1) + " and " + std::to_string(j + 1) + " coincide";
    // The shoelace sum, whose sign tells the winding: a square of 1 m gives +1 or, listed the
    // other way round, -1. Multiplying by that sign later lets one convexity test serve both
    // windings.
    float area = 0;
    for (size_t i = 0; i < n; ++i)
        area += b2Cross(p[i], p[(i + 1) % n]);
    area *= 0.5f;
    if (std::fabs(area) < MIN_AREA_M2) return "the polygon has no area";
    const float sign = area > 0 ? 1.f : -1.f;
    double turning = 0;
    for (size_t i = 0; i < n; ++i) {
        b2Vec2 e1 = p[(i + 1) % n] - p[i], e2 = p[(i + 2) % n] - p[(i + 1) % n];
        float cross = sign * b2Cross(e1, e2);
        // The cross product is the sine of the turn times both edge lengths, so scaling the
        // tolerance by them avoids a division. The turn lies at the vertex where the edges meet, i
        // + 1, counted from 1 in the message.
        if (cross < -CONCAVE_TOLERANCE * e1.Length() * e2.Length())
            return "the polygon is not convex at vertex " + std::to_string((i + 1) % n + 1);
        // The signed turns of a simple outline add up to one full circle: four of 90 degrees for a
        // square. A five-pointed star turns 144 degrees five times, 720 in all, and is refused
        // below.
        turning += std::atan2(double(cross), double(b2Dot(e1, e2)));
    }
    // Every turn the same way, yet winding twice: a star, not a convex outline.
    if (std::fabs(turning - 2 * std::numbers::pi) > 1e-3) return "the polygon crosses itself";
    return {};
}

std::string checkFixture(const FixtureDef& f) {
    if (!finite(f.density) || f.density < 0) return "density must be a number >= 0";
    if (!finite(f.friction) || f.friction < 0) return "friction must be a number >= 0";
    if (!finite(f.bounce) || f.bounce < 0) return "bounce must be a number >= 0";
    if (!f.vertices.empty()) {
        if (f.radius != 0) return "a fixture is a polygon or a circle, not both";
        return checkPolygon(f.vertices);
    }
    // A definition left at its defaults ends here, having neither vertices nor a radius.
    if (!finite(f.radius) || f.radius / S < b2_linearSlop)
        return "a circle needs a radius of at least " + std::to_string(b2_linearSlop * S) + " units";
    return {};
}

std::string checkBody(const DisplayObject* obj, const BodyDef& def) {
    if (!obj) return "the display object is gone";
    if (!finite(obj->x) || !finite(obj->y) || !finite(obj->rotation))
        return "the object's position or rotation is not a finite number";
    if (!finite(def.angularDamping) || def.angularDamping < 0 || !finite(def.linearDamping) ||
        def.linearDamping < 0)
        return "damping must be a number >= 0";
    for (size_t i = 0; i < def.fixtures.size(); ++i)
        if (std::string e = checkFixture(def.fixtures[i]); !e.empty())
            return "fixture " + std::to_string(i + 1) + ": " + e;
    return {};
}

std::string checkPivotJoint(Vec2 anchor, const PivotJointDef& def) {
    // This has to come before the comparisons below, because NaN compares false with everything
    // and would pass them.
    if (!finite(anchor) || !finite(def.motorSpeed) || !finite(def.maxMotorTorque) ||
        !finite(def.lowerAngle) || !finite(def.upperAngle))
        return "a joint setting is not a finite number";
    if (def.maxMotorTorque < 0) return "the motor torque must be >= 0";
    if (def.lowerAngle > def.upperAngle) return "the lower angle is above the upper angle";
    return {};
}

void reportRefusedBody(const DisplayObject* obj, const BodyDef& def, const std::string& error) {
    const auto* image = dynamic_cast<const Image*>(obj);
    const std::string picture = image ? image->path : "";
    // The key leaves out the reason, so a second refusal of the same tag and picture stays silent
    // even when its cause differs. A gone object counts as one without a picture.
    static std::set<std::pair<int, std::string>> said;
    if (!said.insert({def.tag, picture}).second) return;
    std::fprintf(stderr, "tidewell: physics refused a body of tag %d%s%s: %s; it is left out of the world\n",
                 def.tag, picture.empty() ? "" : " for ", picture.c_str(), error.c_str());
}

} // namespace platform::physics
