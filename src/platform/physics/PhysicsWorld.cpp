/*
 * Steps a Box2D world at a fixed rate for the Physics facade, keeping display objects in line with
 * their bodies and delivering contacts to game code once a step has returned. Frame time enters
 * through advance, which spends it in whole calls of stepOnce. Box2D's callbacks there only
 * filter, count and record; poses are then copied out, handlers called, doomed bodies destroyed
 * and timers run, in that order. Bodies and joints live in reusable slots, and an id pairs a slot
 * with its generation, so an id kept past a removal finds nothing. While handlers run, removing a
 * body hides it at once but frees it later.
 */
#include "platform/physics/PhysicsWorld.h"

#include "platform/physics/PhysicsChecks.h"
#include "platform/physics/PhysicsUnits.h"

#include <algorithm>

namespace platform {

using namespace physics;

namespace {

// A body's user data is its id: both halves where a pointer holds 64 bits. Where it holds 32 (in the
// browser) it is the slot alone, and the generation is the slot's own for as long as that slot holds
// this very body.
constexpr bool WIDE_USER_DATA = sizeof(uintptr_t) >= sizeof(uint64_t);

// With 64 bits, slot 5 of generation 2 becomes 0x0000000200000005: generation in the high half,
// slot in the low.
uintptr_t toUserData(BodyId id) {
    if constexpr (WIDE_USER_DATA)
        return static_cast<uintptr_t>((uint64_t(id.gen) << 32) | id.slot);
    else
        return id.slot;
}
BodyId fromUserData(const Physics::World& w, b2Body* b) {
    const uint64_t v = b->GetUserData().pointer;
    if constexpr (WIDE_USER_DATA) return {uint32_t(v & 0xFFFFFFFFu), uint32_t(v >> 32)};
    const uint32_t slot = uint32_t(v);
    // Without a stored generation, the slot must still point at this very body; otherwise the id
    // would name whichever body holds the slot now.
    if (slot == 0 || slot >= w.bodies.size() || w.bodies[slot].body != b) return {};
    return {slot, w.bodies[slot].gen};
}

// The order of the two bodies does not matter: slots 7 and 3 give (7 << 32) | 3 either way.
// Generations are left out, so removeBody has to erase a slot's counts before the slot is reused.
uint64_t pairKey(BodyId a, BodyId b) {
    uint32_t lo = std::min(a.slot, b.slot), hi = std::max(a.slot, b.slot);
    return (uint64_t(hi) << 32) | lo;
}

b2BodyType toB2(BodyType t) {
    switch (t) {
    case BodyType::Static:
        return b2_staticBody;
    case BodyType::Dynamic:
        return b2_dynamicBody;
    case BodyType::Kinematic:
        return b2_kinematicBody;
    }
    return b2_staticBody;
}

} // namespace

Physics::World::World() {
    // Box2D puts no body to sleep by itself; parkKinematics does it by hand for resting kinematic
    // bodies.
    world.SetAllowSleeping(false);
    world.SetContactListener(this);
    world.SetContactFilter(this);
}

// The b2World member is destroyed after the tables declared below it, so it is detached from these
// callbacks first.
Physics::World::~World() {
    world.SetContactListener(nullptr);
    world.SetContactFilter(nullptr);
}

BodyId Physics::World::idOf(b2Fixture* f) {
    BodyId id = fromUserData(*this, f->GetBody());
    return slotOf(id) ? id : BodyId{};
}

// ---------- contacts (inside Step) ----------

bool Physics::World::ShouldCollide(b2Fixture* fa, b2Fixture* fb) {
    if (!b2ContactFilter::ShouldCollide(fa, fb)) return false; // the fixtures' own filters first
    if (excluded.empty()) return true;
    const BodySlot* a = slotOf(fromUserData(*this, fa->GetBody()));
    const BodySlot* b = slotOf(fromUserData(*this, fb->GetBody()));
    if (!a || !b) return true; // a body on its way out: PreSolve keeps it from pushing
    // Sorted like the stored pairs, so tags 9 and 2 match an exclusion made as (2, 9) or (9, 2).
    const std::pair<int, int> key = std::minmax(a->tag, b->tag);
    return std::find(excluded.begin(), excluded.end(), key) == excluded.end();
}

void Physics::World::excludeContacts(int tagA, int tagB) {
    const std::pair<int, int> key = std::minmax(tagA, tagB);
    if (std::find(excluded.begin(), excluded.end(), key) != excluded.end()) return;
    excluded.push_back(key);
    for (const BodySlot& s : bodies)
        if (s.body && !s.gone && (s.tag == tagA || s.tag == tagB)) refilter(s.body);
}

void Physics::World::refilter(b2Body* body) {
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext())
        f->Refilter();
}

void Physics::World::BeginContact(b2Contact* c) {
    BodyId a = idOf(c->GetFixtureA()), b = idOf(c->GetFixtureB());
    if (!a || !b) return;
    // A new key starts at 0. A ball touching two fixtures of one table counts 1, then 2, and only
    // the first is recorded; EndContact counts back and records at 0.
    if (++touching[pairKey(a, b)] == 1) recorded.push_back({ContactPhase::Began, a, b});
}

void Physics::World::EndContact(b2Contact* c) {
    BodyId a = idOf(c->GetFixtureA()), b = idOf(c->GetFixtureB());
    if (!a || !b) return;
    auto it = touching.find(pairKey(a, b));
    if (it == touching.end()) return;
    if (--it->second == 0) {
        touching.erase(it);
        recorded.push_back({ContactPhase::Ended, a, b});
    }
}

void Physics::World::PreSolve(b2Contact* c, const b2Manifold*) {
    // A body waiting for destruction pushes nothing.
    if (!idOf(c->GetFixtureA()) || !idOf(c->GetFixtureB())) c->SetEnabled(false);
}

// ---------- stepping ----------

void Physics::World::advance(double dtMs) {
    // A handler or timer that calls advance gets nothing done, so steps do not nest.
    if (advancing || closed) return;
    advancing = true;
    // Done even while paused, so bodies without a display object do not linger until the world
    // runs again.
    sweepOrphans();
    if (running) {
        // A negative, zero or non-finite frame time adds nothing.
        accumulated += std::isfinite(dtMs) && dtMs > 0 ? dtMs / 1000.0 : 0.0;
        int n = 0;
        // The tolerance keeps a 60 Hz frame at exactly two steps despite rounding.
        while (running && !closed && n < MAX_STEPS_PER_FRAME && accumulated >= STEP_SECONDS * (1 - 1e-6)) {
            accumulated -= STEP_SECONDS; // first: a handler that pauses clears the rest
            stepOnce();
            ++n;
        }
        if (n == MAX_STEPS_PER_FRAME || !running) accumulated = 0; // the rest of a stall is dropped
    }
    advancing = false;
}

void Physics::World::stepOnce() {
    if (beforeStep) {
        auto hook = beforeStep; // it may replace itself
        hook(steps);
        // The hook may have paused or closed the world; the step is then neither taken nor
        // counted.
        if (closed || !running) return;
    }
    // Swept again because the hook may have removed display objects since advance looked.
    sweepOrphans();
    parkKinematics();
    world.Step(float(STEP_SECONDS), VELOCITY_ITERATIONS, POSITION_ITERATIONS);
    ++steps;
    // Before dispatch, so that handlers see their objects where this step left them.
    syncObjects();
    dispatch();
    flushDoomed();
    runTimers();
}

void Physics::World::runTimers() {
    if (!timers || closed) return;
    timers->run(
        double(steps), [](double) {},
        [this](const std::function<void()>& fn) {
            if (!closed) fn(); // a timer that ended the world stops the rest of this step's
        });
}

// SetAwake(false) also zeroes a body's velocities, which loses nothing here since both must
// already be zero.
void Physics::World::parkKinematics() {
    for (BodySlot& s : bodies)
        if (s.body && !s.gone && s.type == BodyType::Kinematic && s.body->IsAwake() &&
            s.body->GetLinearVelocity() == b2Vec2_zero && s.body->GetAngularVelocity() == 0)
            s.body->SetAwake(false);
}

void Physics::World::sweepOrphans() {
    for (uint32_t i = 1; i < bodies.size(); ++i) {
        BodySlot& s = bodies[i];
        if (s.body && !s.gone && !s.object.alive()) removeBody({i, s.gen});
    }
}

void Physics::World::syncObjects() {
    for (BodySlot& s : bodies) {
        if (!s.body || s.gone || s.type == BodyType::Static) continue;
        DisplayObject* obj = s.object.get();
        if (!obj) continue;
        const b2Vec2& p = s.body->GetPosition();
        obj->x = p.x * S;
        obj->y = p.y * S;
        // Radians back to degrees: an angle of pi / 2 gives 90.
        obj->rotation = s.body->GetAngle() / DEG;
    }
}

void Physics::World::dispatch() {
    if (recorded.empty()) return;
    // Whatever is recorded while handlers run goes to the other vector and waits for the next
    // dispatch, so the loop's own list does not change under it.
    delivering.swap(recorded);
    ++dispatching;
    for (const Recorded& r : delivering) {
        deliver(r.phase, r.a, r.b);
        if (closed) break;
        // Both bodies hear of the contact, each as self. If the first handler removed either body,
        // this call does nothing.
        deliver(r.phase, r.b, r.a);
        if (closed) break;
    }
    --dispatching;
    delivering.clear();
}

void Physics::World::deliver(ContactPhase phase, BodyId self, BodyId other) {
    if (!present(self) || !present(other)) return;
    BodySlot& s = bodies[self.slot];
    if (!s.handler) return;
    const BodySlot& o = bodies[other.slot];
    // Built before the handler runs, and s and o are not used afterwards: a handler that adds a
    // body can make the vector grow and leave both references dangling.
    CollisionEvent ev{phase, self, other, s.object.ref(), o.object.ref(), o.tag};
    CollisionHandler handler = s.handler; // it may replace its own handler or remove its body
    handler(ev);
}

bool Physics::World::present(BodyId id) {
    BodySlot* s = slotOf(id);
    if (!s) return false;
    if (s->object.alive()) return true;
    // The object died before the sweep came round. During dispatch this only queues the body for
    // flushDoomed.
    removeBody(id);
    return false;
}

void Physics::World::flushDoomed() {
    std::vector<BodyId> batch;
    batch.swap(doomed);
    for (BodyId id : batch)
        destroyBody(id);
}

// ---------- bodies ----------

Added<BodyId> Physics::World::addBody(const Handle<DisplayObject>& object, const BodyDef& def) {
    DisplayObject* obj = object.get();
    // Refused before a slot is taken or a Box2D body made, so a failure leaves nothing to undo.
    if (std::string e = checkBody(obj, def); !e.empty()) return {{}, e};
    uint32_t slot;
    if (!freeBodies.empty()) {
        slot = freeBodies.back();
        freeBodies.pop_back();
    } else {
        slot = uint32_t(bodies.size());
        bodies.emplace_back();
    }
    // If slot 4 was freed at generation 1, its next body gets {4, 2}, and the old {4, 1} no longer
    // matches.
    BodyId id{slot, bodies[slot].gen};

    b2BodyDef bd;
    bd.type = toB2(def.type);
    bd.position = toMeters({obj->x, obj->y});
    bd.angle = obj->rotation * DEG;
    bd.bullet = def.bullet;
    bd.angularDamping = def.angularDamping;
    bd.linearDamping = def.linearDamping;
    bd.fixedRotation = def.fixedRotation;
    bd.userData.pointer = toUserData(id);
    b2Body* body = world.CreateBody(&bd);
    for (const FixtureDef& f : def.fixtures) {
        b2PolygonShape polygon;
        b2CircleShape circle;
        b2FixtureDef fd;
        if (!f.vertices.empty()) {
            // The array has a fixed size and the loop does not check it: it counts on checkBody to
            // refuse longer lists.
            b2Vec2 ps[b2_maxPolygonVertices];
            for (size_t i = 0; i < f.vertices.size(); ++i)
                ps[i] = toMeters(f.vertices[i]);
            polygon.Set(ps, int32(f.vertices.size()));
            fd.shape = &polygon;
        } else {
            circle.m_radius = f.radius / S;
            fd.shape = &circle;
        }
        fd.density = f.density;
        fd.friction = f.friction;
        fd.restitution = f.bounce;
        fd.isSensor = f.isSensor;
        fd.filter.categoryBits = f.filter.categoryBits;
        fd.filter.maskBits = f.filter.maskBits;
        fd.filter.groupIndex = f.filter.groupIndex;
        // Box2D copies the shape, so the local polygon or circle may go out of scope.
        body->CreateFixture(&fd);
    }

    BodySlot& s = bodies[slot];
    s.body = body;
    s.gone = false;
    s.type = def.type;
    s.object = object;
    s.tag = def.tag;
    ++liveBodies;
    return {id, {}};
}

void Physics::World::removeBody(BodyId id) {
    BodySlot* s = slotOf(id);
    // A stale id or a body already gone stops here, so a second removal neither lowers the count
    // again nor queues it twice.
    if (!s) return;
    s->gone = true;
    --liveBodies;
    // The slot may be in either half of the key. The counts go without an "ended" being recorded.
    std::erase_if(touching, [&](const auto& kv) {
        return uint32_t(kv.first) == id.slot || uint32_t(kv.first >> 32) == id.slot;
    });
    // Box2D would destroy the attached joints along with the body, leaving their slots with
    // dangling pointers, so they are removed first.
    for (uint32_t j = 1; j < joints.size(); ++j)
        if (joints[j].joint && (joints[j].a == id || joints[j].b == id)) removeJoint({j, joints[j].gen});
    // Nothing is freed under a running handler: destroyed once this step's handlers are done.
    if (dispatching)
        doomed.push_back(id);
    else
        destroyBody(id);
}

void Physics::World::destroyBody(BodyId id) {
    // Checked by hand because slotOf refuses a body marked gone, which is just what arrives here.
    if (id.slot == 0 || id.slot >= bodies.size()) return;
    BodySlot& s = bodies[id.slot];
    if (!s.body || s.gen != id.gen) return;
    b2Body* body = s.body;
    // The slot is emptied and its generation raised before DestroyBody, which calls EndContact:
    // idOf then finds no live body and nothing is recorded.
    s.body = nullptr;
    ++s.gen;
    s.gone = false;
    s.object = {};
    s.handler = {};
    freeBodies.push_back(id.slot);
    world.DestroyBody(body); // its remaining contacts end here, unreported: the body is gone
}

void Physics::World::clear() {
    for (uint32_t i = 1; i < bodies.size(); ++i)
        if (bodies[i].body && !bodies[i].gone) removeBody({i, bodies[i].gen});
}

// ---------- joints ----------

Added<JointId> Physics::World::addPivotJoint(BodyId a, BodyId b, Vec2 anchor, const PivotJointDef& def) {
    b2Body* ba = bodyOf(a);
    b2Body* bb = bodyOf(b);
    if (!ba || !bb) return {{}, "a body of the joint is gone"};
    if (ba == bb) return {{}, "a joint needs two different bodies"};
    if (std::string e = checkPivotJoint(anchor, def); !e.empty()) return {{}, e};

    // collideConnected keeps Box2D's default of false, so the joined bodies do not collide with
    // each other.
    b2RevoluteJointDef jd;
    // The anchor is a point in the world, and the bodies' present angles become the joint's zero:
    // a limit of 30 degrees is measured from the pose they have now.
    jd.Initialize(ba, bb, toMeters(anchor));
    jd.enableMotor = def.enableMotor;
    jd.motorSpeed = def.motorSpeed * DEG;
    jd.maxMotorTorque = def.maxMotorTorque;
    jd.enableLimit = def.enableLimit;
    jd.lowerAngle = def.lowerAngle * DEG;
    jd.upperAngle = def.upperAngle * DEG;

    uint32_t slot;
    if (!freeJoints.empty()) {
        slot = freeJoints.back();
        freeJoints.pop_back();
    } else {
        slot = uint32_t(joints.size());
        joints.emplace_back();
    }
    JointSlot& j = joints[slot];
    j.joint = static_cast<b2RevoluteJoint*>(world.CreateJoint(&jd));
    j.a = a;
    j.b = b;
    ++liveJoints;
    return {{slot, j.gen}, {}};
}

void Physics::World::removeJoint(JointId id) {
    JointSlot* j = slotOf(id);
    if (!j) return;
    b2Joint* joint = j->joint;
    j->joint = nullptr;
    // Ids handed out for this joint stop matching, even once the slot holds another.
    ++j->gen;
    freeJoints.push_back(id.slot);
    --liveJoints;
    world.DestroyJoint(joint);
}

} // namespace platform
