#pragma once
// Inside the physics layer only: what a definition must satisfy before Box2D sees it. Box2D
// asserts (or builds a body that explodes) on what these refuse; each check gives the reason in
// words for Added::error, or "" when the definition is sound.
#include "platform/physics/Physics.h"

#include <string>
#include <vector>

namespace platform::physics {

std::string checkPolygon(const std::vector<Vec2>& vertices);
std::string checkFixture(const FixtureDef& fixture);
// A null object is a gone one.
std::string checkBody(const DisplayObject* object, const BodyDef& def);
// The bodies' own state (gone, identical) is the world's to check.
std::string checkPivotJoint(Vec2 anchor, const PivotJointDef& def);

// One line on standard error for the first refused body of each kind (its tag and, for a
// picture, its path) in the life of the process: a refused wall is otherwise simply missing.
void reportRefusedBody(const DisplayObject* object, const BodyDef& def, const std::string& error);

} // namespace platform::physics
