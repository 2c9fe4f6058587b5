#pragma once
// Inside the physics layer only: the conversions between content units and Box2D's meters and
// radians, shared by the definition checks, the world and the facade.
#include "platform/physics/Physics.h"

#include <box2d/box2d.h>

#include <cmath>
#include <numbers>

namespace platform::physics {

constexpr float S = Physics::UNITS_PER_METER;
constexpr float DEG = std::numbers::pi_v<float> / 180.f;

inline bool finite(float v) {
    return std::isfinite(v);
}
inline bool finite(Vec2 v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}
inline b2Vec2 toMeters(Vec2 v) {
    return {v.x / S, v.y / S};
}
inline Vec2 toUnits(const b2Vec2& v) {
    return {v.x * S, v.y * S};
}

} // namespace platform::physics
