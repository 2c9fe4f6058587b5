#pragma once
// Where the solid things of a built table are, in content units, for the checks that launch balls
// at it: the polygons the ball must never enter, the field it must never leave, and a flipper's own
// frame.
#include "play/StageHarness.h"
#include "play/shapes/shapes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace testing_support {

using Poly = std::vector<platform::Vec2>;

inline platform::Vec2 turned(platform::Vec2 v, float degrees) {
    const float r = degrees * std::numbers::pi_v<float> / 180, c = std::cos(r), s = std::sin(r);
    return {c * v.x - s * v.y, s * v.x + c * v.y};
}

// The solid polygons of a body's fixtures placed at a position and rotation.
inline std::vector<Poly> placed(const std::vector<platform::FixtureDef>& fixtures, platform::Vec2 at,
                                float rotation, bool withSensors = false) {
    std::vector<Poly> out;
    for (const platform::FixtureDef& f : fixtures) {
        if (f.isSensor && !withSensors) continue;
        Poly p;
        for (platform::Vec2 v : f.vertices) {
            platform::Vec2 w = turned(v, rotation);
            p.push_back({at.x + w.x, at.y + w.y});
        }
        out.push_back(p);
    }
    return out;
}

// Negative inside a convex polygon: minus the distance to its nearest edge.
inline float signedDistance(platform::Vec2 p, const Poly& poly) {
    float outside = std::numeric_limits<float>::max(), inside = std::numeric_limits<float>::max();
    bool in = true;
    double area = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const platform::Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
        area += double(a.x) * b.y - double(b.x) * a.y;
    }
    const float sign = area > 0 ? 1.f : -1.f;
    for (size_t i = 0; i < poly.size(); ++i) {
        const platform::Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
        const float ex = b.x - a.x, ey = b.y - a.y, len = std::hypot(ex, ey);
        const float t = std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / (len * len), 0.f, 1.f);
        const float d = std::hypot(p.x - (a.x + t * ex), p.y - (a.y + t * ey));
        outside = std::min(outside, d);
        // Which side of the edge, for a polygon of either winding.
        const float cross = sign * (ex * (p.y - a.y) - ey * (p.x - a.x));
        if (cross < 0) in = false;
        inside = std::min(inside, std::fabs(cross) / len);
    }
    return in ? -inside : outside;
}

// Inside any of the polygons (a quick look at each one's bounds first).
inline bool insideAny(platform::Vec2 p, const std::vector<Poly>& polys) {
    for (const Poly& poly : polys) {
        float x0 = poly[0].x, x1 = x0, y0 = poly[0].y, y1 = y0;
        for (platform::Vec2 v : poly)
            x0 = std::min(x0, v.x), x1 = std::max(x1, v.x), y0 = std::min(y0, v.y), y1 = std::max(y1, v.y);
        if (p.x < x0 || p.x > x1 || p.y < y0 || p.y > y1) continue;
        if (signedDistance(p, poly) < 0) return true;
    }
    return false;
}

inline float nearest(platform::Vec2 p, const std::vector<Poly>& polys) {
    float d = std::numeric_limits<float>::max();
    for (const Poly& poly : polys)
        d = std::min(d, signedDistance(p, poly));
    return d;
}

inline platform::Vec2 centreOfTable() {
    return {float(app::appData().xCo), float(app::appData().yCo)};
}

// The walls and guides (the flipper pivots lie inside their flippers).
inline std::vector<Poly> staticSolids(const StageRig& rig) {
    return placed(play::tableShapes(rig.ops.stageNumber(), 0.5).get("pinballMachinePhysics"), centreOfTable(),
                  0);
}

// Solid objects and flippers, their outlines read once; now() places them where they are.
class MovingSolids {
  public:
    explicit MovingSolids(const StageRig& rig) : rig_(rig) {
        for (const play::TableObject& o : rig.objects.objects()) {
            const char* name = play::kindName(o.kind);
            bodies_.push_back({o.body, play::objectShapes(name, 0.5).get(name)});
        }
        for (int i = 0; i < 4; ++i) {
            const char* name = play::flipperPlacement(i).name;
            bodies_.push_back({rig.flippers.flipper(i).body, play::objectShapes(name, 0.5).get(name)});
        }
    }
    std::vector<Poly> now() const {
        std::vector<Poly> out;
        for (const auto& [body, fixtures] : bodies_)
            for (Poly& p : placed(fixtures, rig_.physics->position(body), rig_.physics->rotation(body)))
                out.push_back(std::move(p));
        return out;
    }

  private:
    const StageRig& rig_;
    std::vector<std::pair<platform::BodyId, std::vector<platform::FixtureDef>>> bodies_;
};

// The open field inside the five outer walls as the table picture has them (fixed here, not read
// from the shape data under test), down through the outlet to the drain: the walls' inner edges.
inline Poly tableField() {
    using V = platform::Vec2;
    auto meet = [](V a, V b, V c, V d) { // where line ab crosses line cd
        const float den = (a.x - b.x) * (c.y - d.y) - (a.y - b.y) * (c.x - d.x);
        const float t = ((a.x - c.x) * (c.y - d.y) - (a.y - c.y) * (c.x - d.x)) / den;
        return V{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
    };
    const V topA{-214, -328.5}, topB{213, -327.5};     // lower face of the top wall
    const V leftA{-209, -348.5}, leftB{-341, 201.5};   // inner face of the left wall
    const V rightA{207, -343.5}, rightB{339, 194.5};   // inner face of the right wall
    const V slopeLA{-354, 180.5}, slopeLB{-55, 299.5}; // upper face of the lower-left slope
    const V slopeRA{352, 179.5}, slopeRB{49, 302.5};   // upper face of the lower-right slope
    Poly px = {meet(topA, topB, leftA, leftB),
               meet(topA, topB, rightA, rightB),
               meet(rightA, rightB, slopeRA, slopeRB),
               slopeRB,
               V{49, 357.5},
               V{-56, 357.5},
               slopeLB,
               meet(leftA, leftB, slopeLA, slopeLB)};
    const platform::Vec2 c = centreOfTable();
    for (V& v : px)
        v = {c.x + v.x / 2, c.y + v.y / 2};
    return px;
}

// Distance from a point to a polygon of any shape, negative inside.
inline float fieldDistance(platform::Vec2 p, const Poly& poly) {
    bool in = false;
    float d = std::numeric_limits<float>::max();
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const platform::Vec2 a = poly[j], b = poly[i];
        if ((b.y > p.y) != (a.y > p.y) && p.x < (a.x - b.x) * (p.y - b.y) / (a.y - b.y) + b.x) in = !in;
        const float ex = b.x - a.x, ey = b.y - a.y;
        const float t = std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / (ex * ex + ey * ey), 0.f, 1.f);
        d = std::min(d, std::hypot(p.x - (a.x + t * ex), p.y - (a.y + t * ey)));
    }
    return in ? -d : d;
}

// A flipper seen in its own frame: along from the pivot towards the tip, height above the pivot.
struct FlipperFrame {
    platform::Vec2 pivotLocal; // the pivot in the flipper body's frame
    float toward = 1;          // +1: the tip lies at larger x of the picture
    float length = 0, top = 0; // pivot to tip; upper face above the pivot

    FlipperFrame(const StageRig& rig, int i) {
        const play::Flipper& f = rig.flippers.flipper(i);
        const platform::Vec2 c = rig.physics->position(f.body);
        const platform::Vec2 pv{rig.flippers.pivot(i).object->x, rig.flippers.pivot(i).object->y};
        pivotLocal = turned({pv.x - c.x, pv.y - c.y}, -rig.physics->rotation(f.body));
        toward = play::flipperPlacement(i).raiseSign < 0 ? 1.f : -1.f;
        const char* name = play::flipperPlacement(i).name;
        for (const platform::FixtureDef& fx : play::objectShapes(name, 0.5).get(name))
            for (platform::Vec2 v : fx.vertices) {
                length = std::max(length, (v.x - pivotLocal.x) * toward);
                top = std::max(top, pivotLocal.y - v.y);
            }
    }
    // (along, height) of a point, the flipper where it is now.
    platform::Vec2 see(const StageRig& rig, int i, platform::Vec2 world) const {
        const platform::BodyId b = rig.flippers.flipper(i).body;
        const platform::Vec2 c = rig.physics->position(b);
        const platform::Vec2 l = turned({world.x - c.x, world.y - c.y}, -rig.physics->rotation(b));
        return {(l.x - pivotLocal.x) * toward, pivotLocal.y - l.y};
    }
    platform::Vec2 world(const StageRig& rig, int i, float along, float height) const {
        const platform::BodyId b = rig.flippers.flipper(i).body;
        const platform::Vec2 c = rig.physics->position(b);
        const platform::Vec2 w =
            turned({pivotLocal.x + along * toward, pivotLocal.y - height}, rig.physics->rotation(b));
        return {c.x + w.x, c.y + w.y};
    }
};

// Balls that lie still, outside a raised flipper: each ball's last point of departure and since when.
class RestWatch {
  public:
    explicit RestWatch(double limitMs = 3000, float radius = 1.5f) : limit_(limitMs), radius_(radius) {}

    // Looks at every ball in play; returns the points of balls that have rested too long (once each).
    std::vector<platform::Vec2> look(const StageRig& rig, double now) {
        std::vector<platform::Vec2> rested;
        std::vector<Track> next;
        for (platform::BodyId b : rig.ops.ballsInPlay()) {
            const platform::Vec2 p = rig.physics->position(b);
            auto it =
                std::find_if(tracks_.begin(), tracks_.end(), [&](const Track& t) { return t.ball == b; });
            Track t = it == tracks_.end() ? Track{b, p, now, false} : *it;
            if (std::hypot(p.x - t.from.x, p.y - t.from.y) > radius_ || onRaisedFlipper(rig, p))
                t = {b, p, now, false};
            if (!t.told && now - t.since > limit_) {
                rested.push_back({p.x - centreOfTable().x, p.y - centreOfTable().y});
                t.told = true;
            }
            next.push_back(t);
        }
        tracks_ = std::move(next);
        return rested;
    }

  private:
    struct Track {
        platform::BodyId ball;
        platform::Vec2 from;
        double since;
        bool told;
    };
    static bool onRaisedFlipper(const StageRig& rig, platform::Vec2 p) {
        for (int i = 0; i < 4; ++i) {
            const play::FlipperPlacement& pl = play::flipperPlacement(i);
            const float rest = pl.startRotation;
            const float now = rig.physics->rotation(rig.flippers.flipper(i).body);
            const platform::Vec2 pv{rig.flippers.pivot(i).object->x, rig.flippers.pivot(i).object->y};
            if (std::fabs(now - rest) > 3 && std::hypot(p.x - pv.x, p.y - pv.y) < 60) return true;
        }
        return false;
    }
    double limit_;
    float radius_;
    std::vector<Track> tracks_;
};

} // namespace testing_support
