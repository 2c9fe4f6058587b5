/*
 * Puts the public physics calls on top of a shared World, taking content units and degrees from
 * callers and handing the engine meters and radians. Ids are looked up afresh through slotOf or
 * bodyOf, so a stale one gives a zero, an empty value or false rather than a dangling pointer.
 * Setters refuse non-finite numbers before the engine sees them. Time enters through advance() or
 * the frame listener set up in the constructor, and both end in the World's own advance.
 */
#include "platform/physics/Physics.h"

#include "platform/core/Runtime.h"
#include "platform/physics/PhysicsChecks.h"
#include "platform/physics/PhysicsUnits.h"
#include "platform/physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>

namespace platform {

using namespace physics;

const char* contactPhaseName(ContactPhase p) {
    return p == ContactPhase::Began ? "began" : "ended";
}

// ---------- Physics ----------

// Not make_shared: with the world in its own block, a use after destruction is a use after free
// that AddressSanitizer reports, rather than a quiet read of memory the weak count still holds.
Physics::Physics(Owner owner) : world_(new World) {
    // Without a current runtime the test answers false, so no owner counts as alive while the
    // runtime is absent.
    world_->timers = std::make_unique<Timers>(
        [](const Owner& o) { return Runtime::hasCurrent() && Runtime::current().ownerAlive(o); });
    // The listener holds only a weak reference: a strong one would keep the world alive for as
    // long as the listener stays registered, even after this Physics is gone.
    std::weak_ptr<World> weak = world_;
    Runtime::current().addFrameListener(std::move(owner), [weak](double dtMs) {
        if (auto w = weak.lock()) w->advance(dtMs); // the lock keeps it alive if a handler drops it
    });
}

Physics::Physics() : Physics(Runtime::current().scenes().currentOwner()) {}

// The flag is set before world_ lets go, because an advance further up the stack may hold its own
// reference and so outlive this object.
Physics::~Physics() {
    world_->closed = true;
}

bool Physics::setGravity(Vec2 g) {
    if (!finite(g)) return false;
    world_->world.SetGravity(toMeters(g));
    return true;
}

Vec2 Physics::gravity() const {
    return toUnits(world_->world.GetGravity());
}

void Physics::start() {
    world_->running = true;
}

void Physics::pause() {
    world_->running = false;
    // Time saved up towards the next step is dropped, so a later start() does not begin with a
    // leftover from before the pause.
    world_->accumulated = 0;
}

bool Physics::isRunning() const {
    return world_->running;
}

void Physics::advance(double dtMs) {
    std::shared_ptr<World> keep = world_; // a handler may destroy this Physics
    keep->advance(dtMs);
}

uint64_t Physics::stepCount() const {
    return world_->steps;
}

// The negated test also turns NaN into 0, and the cap keeps even infinity within what llround can
// return. A step is 8.33 ms, so 100 ms gives 12 steps, while 3 ms is 0.36 of a step, rounds to 0
// and is raised to 1.
uint64_t Physics::stepsFor(double ms) {
    if (!(ms > 0)) return 0;
    return std::max<uint64_t>(1, uint64_t(std::llround(std::min(ms, 1e12) / (STEP_SECONDS * 1000))));
}

TimerId Physics::after(double ms, Owner owner, std::function<void()> fn) {
    // The timers' clock is the step count, so both the current time and the delay are passed in
    // steps, not milliseconds.
    return world_->timers->after(double(world_->steps), double(stepsFor(ms)), std::move(owner),
                                 std::move(fn));
}

TimerId Physics::every(double ms, Owner owner, std::function<void(int)> fn, int iterations) {
    // stepsFor gives 0 for zero, negative or NaN input, and a period of 0 would never move the
    // timer on, hence the floor of one step. The period is rounded before it is repeated: 20 ms is
    // 2.4 steps and becomes 2.
    return world_->timers->every(double(world_->steps), double(std::max<uint64_t>(1, stepsFor(ms))),
                                 std::move(owner), std::move(fn), iterations);
}

void Physics::cancel(TimerId id) {
    world_->timers->cancel(id);
}

void Physics::beforeStep(std::function<void(uint64_t)> fn) {
    world_->beforeStep = std::move(fn);
}

Added<BodyId> Physics::addBody(const Handle<DisplayObject>& object, const BodyDef& def) {
    Added<BodyId> made = world_->addBody(object, def);
    if (!made.ok()) reportRefusedBody(object.get(), def, made.error);
    return made;
}

void Physics::removeBody(BodyId id) {
    world_->removeBody(id);
}

bool Physics::alive(BodyId id) const {
    return world_->slotOf(id) != nullptr;
}

Ref Physics::object(BodyId id) const {
    const World::BodySlot* s = world_->slotOf(id);
    return s ? s->object.ref() : Ref{};
}

int Physics::tag(BodyId id) const {
    const World::BodySlot* s = world_->slotOf(id);
    return s ? s->tag : 0;
}

void Physics::setTag(BodyId id, int tag) {
    World::BodySlot* s = world_->slotOf(id);
    if (!s || s->tag == tag) return;
    s->tag = tag;
    // Tags affect filtering only through the excluded pairs, so with none there is nothing to
    // decide again for the body.
    if (!world_->excluded.empty()) world_->refilter(s->body);
}

void Physics::excludeContacts(int tagA, int tagB) {
    world_->excludeContacts(tagA, tagB);
}

Vec2 Physics::position(BodyId id) const {
    b2Body* b = world_->bodyOf(id);
    return b ? toUnits(b->GetPosition()) : Vec2{};
}

float Physics::rotation(BodyId id) const {
    b2Body* b = world_->bodyOf(id);
    return b ? b->GetAngle() / DEG : 0.f;
}

Vec2 Physics::linearVelocity(BodyId id) const {
    b2Body* b = world_->bodyOf(id);
    return b ? toUnits(b->GetLinearVelocity()) : Vec2{};
}

float Physics::mass(BodyId id) const {
    b2Body* b = world_->bodyOf(id);
    return b ? b->GetMass() : 0.f;
}

bool Physics::isAwake(BodyId id) const {
    b2Body* b = world_->bodyOf(id);
    // A kinematic body marked asleep is only parked (see World::parkKinematics): it moves as soon
    // as it has a velocity.
    return b && (b->IsAwake() || b->GetType() == b2_kinematicBody);
}

// SetTransform sets position and angle together, so the present angle is passed back in. The
// display object is moved here as well, so that both agree without waiting for a step; if it is
// gone, the body still moves.
bool Physics::setPosition(BodyId id, Vec2 p) {
    World::BodySlot* s = world_->slotOf(id);
    if (!s || !finite(p)) return false;
    s->body->SetTransform(toMeters(p), s->body->GetAngle());
    if (DisplayObject* obj = s->object.get()) obj->setPosition(p.x, p.y);
    return true;
}

bool Physics::setRotation(BodyId id, float degrees) {
    World::BodySlot* s = world_->slotOf(id);
    if (!s || !finite(degrees)) return false;
    s->body->SetTransform(s->body->GetPosition(), degrees * DEG);
    if (DisplayObject* obj = s->object.get()) obj->rotation = degrees;
    return true;
}

bool Physics::setLinearVelocity(BodyId id, Vec2 v) {
    b2Body* b = world_->bodyOf(id);
    if (!b || !finite(v)) return false;
    // Box2D ignores a velocity given to a static body, so true means that the id and value were
    // accepted, not that the body will move.
    b->SetLinearVelocity(toMeters(v));
    return true;
}

bool Physics::applyLinearImpulse(BodyId id, Vec2 impulse) {
    b2Body* b = world_->bodyOf(id);
    if (!b || !finite(impulse)) return false;
    // Only the length part of kg·units/s needs converting: 60 on a body of 2 kg becomes 2 kg·m/s,
    // which adds 1 m/s, or 30 units/s. The last argument wakes a sleeping body, which would
    // otherwise ignore the impulse.
    b->ApplyLinearImpulseToCenter(toMeters(impulse), true);
    return true;
}

bool Physics::setBullet(BodyId id, bool bullet) {
    b2Body* b = world_->bodyOf(id);
    if (!b) return false;
    b->SetBullet(bullet);
    return true;
}

bool Physics::setSensor(BodyId id, bool sensor) {
    b2Body* b = world_->bodyOf(id);
    if (!b) return false;
    for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
        f->SetSensor(sensor);
    return true;
}

void Physics::onCollision(BodyId id, CollisionHandler handler) {
    if (World::BodySlot* s = world_->slotOf(id)) s->handler = std::move(handler);
}

size_t Physics::bodyCount() const {
    return world_->liveBodies;
}

Added<JointId> Physics::addPivotJoint(BodyId a, BodyId b, Vec2 anchor, const PivotJointDef& def) {
    return world_->addPivotJoint(a, b, anchor, def);
}

void Physics::removeJoint(JointId id) {
    world_->removeJoint(id);
}

bool Physics::alive(JointId id) const {
    return world_->slotOf(id) != nullptr;
}

bool Physics::setMotorSpeed(JointId id, float degreesPerSecond) {
    World::JointSlot* j = world_->slotOf(id);
    if (!j || !finite(degreesPerSecond)) return false;
    // This changes the target speed only; a joint made without enableMotor stays undriven.
    j->joint->SetMotorSpeed(degreesPerSecond * DEG);
    return true;
}

float Physics::motorSpeed(JointId id) const {
    World::JointSlot* j = world_->slotOf(id);
    return j ? j->joint->GetMotorSpeed() / DEG : 0.f;
}

float Physics::jointAngle(JointId id) const {
    World::JointSlot* j = world_->slotOf(id);
    return j ? j->joint->GetJointAngle() / DEG : 0.f;
}

size_t Physics::jointCount() const {
    return world_->liveJoints;
}

void Physics::clear() {
    world_->clear();
}

} // namespace platform
