#pragma once
// Rigid-body physics for a stage: a Box2D world whose bodies follow display objects.
//
// Units. Positions, sizes, velocities and gravity are content units (x right, y down), angles are
// degrees clockwise on screen, angular speeds degrees per second clockwise. The engine works in
// meters at UNITS_PER_METER content units each; density (kg/m²) and motor torque (N·m) are the
// engine's own units, as the table's shape data gives them, so gravity of 12 m/s² is 360 here.
//
// Time. The world advances in fixed steps of STEP_SECONDS from a frame listener, only while
// running. A frame's time is accumulated; at most MAX_STEPS_PER_FRAME steps run per frame and the
// rest of a stall is dropped, so a hitch slows the game instead of freezing it. The world keeps
// its own timers on those steps: whatever decides a score counts steps, never frames, so the same
// steps give the same game at any frame rate, headless or under load.
//
// Lifetimes. The world owns its bodies and joints; code outside keeps ids (slot plus generation)
// that resolve to nothing once removed. Contacts are recorded during a step and handed to
// collision handlers after it, on the event thread. Handlers may add, move and remove bodies and
// joints: moves apply at once (the step is over), removals right after the handlers of that step.
// A body marked removed takes part in no further contact and no handler hears of it again.
// "May be called in a handler" below means inside a collision handler of this world.
#include "platform/core/Display.h"
#include "platform/core/Timers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct BodyId {
    uint32_t slot = 0; // 0 is never a live slot
    uint32_t gen = 0;
    explicit operator bool() const { return slot != 0; }
    bool operator==(const BodyId&) const = default;
};

struct JointId {
    uint32_t slot = 0;
    uint32_t gen = 0;
    explicit operator bool() const { return slot != 0; }
    bool operator==(const JointId&) const = default;
};

enum class BodyType { Static, Dynamic, Kinematic };

struct CollisionFilter {
    uint16_t categoryBits = 1;
    uint16_t maskBits = 0xFFFF;
    int16_t groupIndex = 0;
};

// One fixture: a convex polygon when vertices are given, otherwise a circle about the object's
// origin. Polygons have 3 to 8 vertices in the object's local content units (unscaled: the shape
// data is scaled by its own factor, not by the object's xScale), clockwise on screen; the
// opposite winding is accepted too.
struct FixtureDef {
    float density = 1; // kg/m²
    float friction = 0.2f;
    float bounce = 0; // restitution
    bool isSensor = false;
    CollisionFilter filter;
    std::vector<Vec2> vertices;
    float radius = 0;
};

struct BodyDef {
    BodyType type = BodyType::Static;
    std::vector<FixtureDef> fixtures;
    bool bullet = false; // continuous collision against moving bodies too (balls)
    float angularDamping = 0;
    float linearDamping = 0;
    bool fixedRotation = false;
    int tag = 0; // the game's own kind of body, handed to handlers as otherTag
};

struct PivotJointDef {
    bool enableMotor = false;
    float motorSpeed = 0;     // degrees per second, positive turns body B clockwise on screen
    float maxMotorTorque = 0; // N·m
    bool enableLimit = false;
    float lowerAngle = 0, upperAngle = 0; // degrees of B against A, from their angle at creation
};

enum class ContactPhase { Began, Ended };
// "began" or "ended".
const char* contactPhaseName(ContactPhase p);

// The start or end of touching between two bodies (any of their fixtures), seen from self.
struct CollisionEvent {
    ContactPhase phase = ContactPhase::Began;
    BodyId self, other;
    Ref selfObject, otherObject;
    int otherTag = 0;
};
using CollisionHandler = std::function<void(const CollisionEvent&)>;

// What an add returns: an id, or an empty id and why the definition was refused.
template <class Id> struct Added {
    Id id;
    std::string error;
    bool ok() const { return bool(id); }
};

class Physics {
  public:
    static constexpr float UNITS_PER_METER = 30;
    // 120 Hz: at 60 Hz a ball at 600 to 900 units/s crossed a swinging flipper in up to half of
    // all tries; bullet balls at 120 Hz never did.
    static constexpr double STEP_SECONDS = 1.0 / 120.0;
    static constexpr int MAX_STEPS_PER_FRAME = 8;
    static constexpr int VELOCITY_ITERATIONS = 8;
    static constexpr int POSITION_ITERATIONS = 3;

    // A paused world without gravity that steps from a frame listener of the owner (the stage
    // scene); once the owner is gone it no longer steps. Needs the current runtime.
    explicit Physics(Owner owner);
    // Owned by the current scene entry.
    Physics();
    // Removes every body and joint; display objects stay. In a handler: yes, the world then goes
    // once the handlers of the current step are done and no further event is delivered.
    ~Physics();
    Physics(const Physics&) = delete;
    Physics& operator=(const Physics&) = delete;

    // --- world --- (all may be called in a handler)
    // Content units/s², y down. False (nothing changed) for a non-finite value.
    bool setGravity(Vec2 g);
    Vec2 gravity() const;
    // Bodies never sleep, started or not.
    void start();
    // Nothing moves and no contact is reported until start(); ids and moves still work.
    void pause();
    bool isRunning() const;
    // Bodies tagged tagA never meet bodies tagged tagB (either way round, the same tag twice for
    // bodies of one kind): no contact is made between them, so the world spends nothing on the
    // pair, and no event is told. Every other pair still follows its fixtures' own filters.
    // Lasts for the life of the world and holds for bodies added later and for tags changed.
    void excludeContacts(int tagA, int tagB);
    // Advances the world by a frame of dtMs; the frame listener calls it. Call it directly only
    // where no runtime loop drives the world. Ignored in a handler.
    void advance(double dtMs);
    // Fixed steps taken since creation.
    uint64_t stepCount() const;
    // Whole steps in ms of simulated time, rounded to the nearest (at least one for any ms > 0).
    static uint64_t stepsFor(double ms);

    // --- the world's clock --- (all may be called in a handler)
    // Fires once, right after the step that completes ms of simulated time counted from the
    // steps taken so far, once that step's handlers and removals are done. Only steps count, so a
    // paused world fires nothing; a timer whose owner is gone never fires.
    TimerId after(double ms, Owner owner, std::function<void()> fn);
    // Fires every ms of simulated time, the k-th firing after k periods; iterations 0: without end.
    TimerId every(double ms, Owner owner, std::function<void(int count)> fn, int iterations = 0);
    // Idempotent; safe inside the timer's own callback.
    void cancel(TimerId id);
    // Called right before each step with the steps taken so far (replayed inputs apply here). One
    // hook; an empty function clears it.
    void beforeStep(std::function<void(uint64_t steps)> fn);

    // --- bodies ---
    // A body at the object's x, y and rotation (its parent's coordinates: keep every body's
    // object in one unmoved group). Refused for a gone object or a bad definition; the first
    // refusal of each kind (tag, and picture path for an image) in the process's life is also
    // told on standard error, since a caller that drops the result loses a wall without a word.
    // In a handler: yes, it takes part from the next step.
    Added<BodyId> addBody(const Handle<DisplayObject>& object, const BodyDef& def);
    // Marks the body gone at once and frees it after the handlers of the current step (at once
    // outside them); its joints go with it. Idempotent. In a handler: yes. A body whose object is
    // removed goes the same way at the next frame, paused or not.
    void removeBody(BodyId id);
    // Not removed. In a handler: yes (as are all the queries below).
    bool alive(BodyId id) const;
    // The object the body drives; an empty ref for a gone body.
    Ref object(BodyId id) const;
    int tag(BodyId id) const;
    void setTag(BodyId id, int tag);
    // Zero for a gone body.
    Vec2 position(BodyId id) const;
    float rotation(BodyId id) const;
    Vec2 linearVelocity(BodyId id) const;
    float mass(BodyId id) const; // kg
    bool isAwake(BodyId id) const;
    // Teleports the body and its object. False for a gone body or a non-finite value.
    bool setPosition(BodyId id, Vec2 p);
    bool setRotation(BodyId id, float degrees);
    bool setLinearVelocity(BodyId id, Vec2 v);
    // At the centre of mass, in kg·units/s (mass times the change of velocity).
    bool applyLinearImpulse(BodyId id, Vec2 impulse);
    bool setBullet(BodyId id, bool bullet);
    // Every fixture of the body; takes effect from the next step.
    bool setSensor(BodyId id, bool sensor);
    // The one handler of this body's collisions (replaces any earlier one; empty clears it).
    void onCollision(BodyId id, CollisionHandler handler);
    size_t bodyCount() const; // live bodies

    // --- joints --- (all may be called in a handler)
    // A revolute joint of b about a world point (content units), angles measured from now.
    // Refused for a gone or identical body, a non-finite value, lower > upper or negative torque.
    Added<JointId> addPivotJoint(BodyId a, BodyId b, Vec2 anchor, const PivotJointDef& def);
    // Idempotent; removing either body removes the joint too.
    void removeJoint(JointId id);
    bool alive(JointId id) const;
    bool setMotorSpeed(JointId id, float degreesPerSecond);
    // Degrees per second, as last set; 0 for a gone joint.
    float motorSpeed(JointId id) const;
    // Degrees of B against A since the joint was made, clockwise positive; 0 for a gone joint.
    float jointAngle(JointId id) const;
    size_t jointCount() const;

    // Removes every body and joint (stage teardown). In a handler: yes, as removeBody.
    void clear();

    struct World; // PhysicsWorld.h

  private:
    std::shared_ptr<World> world_;
};

} // namespace platform
