/*
 * Runs a Box2D world for display objects, known to callers by ids that pair a slot with a
 * generation. Frame time arrives through a frame listener, gathers in World::advance and is spent
 * in fixed steps by stepOnce, which simulates, copies poses to the objects, calls collision
 * handlers and then destroys removed bodies, in that order. Contact callbacks only record while
 * Box2D steps, so handlers run on an unlocked world. The Physics methods at the end forward to
 * World, turning display units and degrees into meters and radians and back.
 */
#include "platform/Physics.h"

#include "platform/Runtime.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace platform {

namespace {

// Lengths, velocities and impulses are divided by S on the way into Box2D; results are multiplied
// by it on the way out.
constexpr float S = Physics::UNITS_PER_METER;
// Radians per degree: multiply going in (90 becomes about 1.571), divide coming out.
constexpr float DEG = std::numbers::pi_v<float> / 180.f;

// Box2D welds points closer than half its slop and asserts on the polygons that leaves
// degenerate; we refuse anything near that instead of handing it over.
constexpr float MIN_EDGE_M = b2_linearSlop;
constexpr float MIN_AREA_M2 = b2_linearSlop * b2_linearSlop;
// How far a vertex may bend the wrong way (as the sine of the turn) before the polygon counts
// as concave: traced artwork has nearly straight runs that round either way.
constexpr float CONCAVE_TOLERANCE = 1e-4f;

// NaN fails every comparison, so a test such as "density < 0" alone would let it through; the
// checks below pair each range test with this one.
bool finite(float v) {
    return std::isfinite(v);
}
bool finite(Vec2 v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}
b2Vec2 toMeters(Vec2 v) {
    return {v.x / S, v.y / S};
}
Vec2 toUnits(const b2Vec2& v) {
    return {v.x * S, v.y * S};
}

// The generation takes the upper half and the slot the lower: slot 5, generation 2 becomes
// 0x0000000200000005. This needs a 64-bit uintptr_t.
uintptr_t toUserData(BodyId id) {
    return (uintptr_t(id.gen) << 32) | id.slot;
}
BodyId fromUserData(uintptr_t v) {
    return {uint32_t(v & 0xFFFFFFFFu), uint32_t(v >> 32)};
}

// The same key whichever body comes first: slots 3 and 7 give 7 in the upper half and 3 in the
// lower either way. Generations are left out, so a slot's entries must be erased before the slot
// is used again; removeBody does that.
uint64_t pairKey(BodyId a, BodyId b) {
    uint32_t lo = std::min(a.slot, b.slot), hi = std::max(a.slot, b.slot);
    return (uint64_t(hi) << 32) | lo;
}

// Returns the reason for a refusal, or an empty string when the polygon is accepted. It works in
// meters so that the limits compare directly with Box2D's slop.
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
    // Compares every pair, not just neighbours, since two vertices far apart in the list can still
    // lie on the same spot. Messages number vertices from 1.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (b2DistanceSquared(p[i], p[j]) < MIN_EDGE_M * MIN_EDGE_M)
                return "vertices " + std::to_string(i + 1) + " and " + std::to_string(j + 1) + " coincide";
    // The shoelace sum gives twice the signed area. The unit square (0,0), (1,0), (1,1), (0,1)
    // adds 0 + 1 + 1 + 0 = 2, so its area is 1; listed the other way round it comes to -1.
    float area = 0;
    for (size_t i = 0; i < n; ++i)
        area += b2Cross(p[i], p[(i + 1) % n]);
    area *= 0.5f;
    if (std::fabs(area) < MIN_AREA_M2) return "the polygon has no area";
    // Multiplying each turn by the sign of the area lets both winding directions pass the same
    // test.
    const float sign = area > 0 ? 1.f : -1.f;
    double turning = 0;
    for (size_t i = 0; i < n; ++i) {
        // The edges into and out of vertex i + 1, wrapping at the end. Their cross product divided
        // by both lengths is the sine of the turn there.
        b2Vec2 e1 = p[(i + 1) % n] - p[i], e2 = p[(i + 2) % n] - p[(i + 1) % n];
        float cross = sign * b2Cross(e1, e2);
        if (cross < -CONCAVE_TOLERANCE * e1.Length() * e2.Length())
            return "the polygon is not convex at vertex " + std::to_string((i + 1) % n + 1);
        // Sums the turn angles. A square makes four quarter turns, 2 pi in all; a five-pointed
        // star turns 144 degrees five times, which is 4 pi, though each turn goes the same way.
        turning += std::atan2(double(cross), double(b2Dot(e1, e2)));
    }
    // Every turn the same way, yet winding twice: a star, not a convex outline.
    if (std::fabs(turning - 2 * std::numbers::pi) > 1e-3) return "the polygon crosses itself";
    return {};
}

// A non-empty vertex list makes the fixture a polygon, and the radius must then be 0; otherwise it
// is a circle.
std::string checkFixture(const FixtureDef& f) {
    if (!finite(f.density) || f.density < 0) return "density must be a number >= 0";
    if (!finite(f.friction) || f.friction < 0) return "friction must be a number >= 0";
    if (!finite(f.bounce) || f.bounce < 0) return "bounce must be a number >= 0";
    if (!f.vertices.empty()) {
        if (f.radius != 0) return "a fixture is a polygon or a circle, not both";
        return checkPolygon(f.vertices);
    }
    if (!finite(f.radius) || f.radius / S < b2_linearSlop)
        return "a circle needs a radius of at least " + std::to_string(b2_linearSlop * S) + " units";
    return {};
}

// Covers the object and all fixtures before addBody touches the world, so a refused definition
// leaves nothing to undo. The null test comes first because the next lines read through the
// pointer.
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

b2BodyType toB2(BodyType t) {
    switch (t) {
    case BodyType::Static:
        return b2_staticBody;
    case BodyType::Dynamic:
        return b2_dynamicBody;
    case BodyType::Kinematic:
        return b2_kinematicBody;
    }
    // Reached only by a value outside the three enumerators, which is treated as static.
    return b2_staticBody;
}

} // namespace

const char* contactPhaseName(ContactPhase p) {
    return p == ContactPhase::Began ? "began" : "ended";
}

// The world and its slot tables. The contact listener only counts and records; everything that
// calls game code runs after b2World::Step has returned.
struct Physics::World : b2ContactListener {
    // A slot is free while body is null and live once it is set. In between, gone means lookups
    // already refuse the id though the Box2D body still exists. The generation rises at
    // destruction, so older ids for the slot stop matching.
    struct BodySlot {
        b2Body* body = nullptr; // null: free slot
        uint32_t gen = 1;
        bool gone = false; // removed, destroyed after the current handlers
        BodyType type = BodyType::Static;
        Handle<DisplayObject> object;
        int tag = 0;
        CollisionHandler handler;
    };
    // Remembers both body ids so that removeBody can find the joints attached to a body.
    struct JointSlot {
        b2RevoluteJoint* joint = nullptr;
        uint32_t gen = 1;
        BodyId a, b;
    };
    // Holds ids rather than pointers, because an earlier handler may remove either body before
    // this record is delivered.
    struct Recorded {
        ContactPhase phase;
        BodyId a, b;
    };

    b2World world{b2Vec2(0, 0)};
    std::vector<BodySlot> bodies{1}; // slot 0 is never used
    std::vector<uint32_t> freeBodies;
    std::vector<JointSlot> joints{1};
    std::vector<uint32_t> freeJoints;
    // Bodies marked gone are no longer counted, even while Box2D still holds them.
    size_t liveBodies = 0, liveJoints = 0;
    // Touching fixture pairs per body pair: the game hears "began" on the first and "ended" on
    // the last, not once per fixture of a many-fixture table.
    std::unordered_map<uint64_t, int> touching;
    // Contacts gather in recorded; dispatch swaps them into delivering, so the list it walks
    // cannot change under it.
    std::vector<Recorded> recorded, delivering;
    // Bodies removed while handlers run, waiting for flushDoomed at the end of the step.
    std::vector<BodyId> doomed;
    // closed is set when the owning Physics goes away, possibly in the middle of a step; advancing
    // blocks a nested advance.
    bool running = false, closed = false, advancing = false;
    // Non-zero while handlers run, which makes removeBody postpone the destruction.
    int dispatching = 0;
    // Seconds of frame time not yet simulated.
    double accumulated = 0;
    uint64_t steps = 0;

    World() {
        world.SetAllowSleeping(false);
        world.SetContactListener(this);
    }
    // Unhooked before the members are destroyed, so the Box2D world never holds a pointer to a
    // listener that is already partly gone.
    ~World() override { world.SetContactListener(nullptr); }

    // --- ids ---
    BodySlot* slotOf(BodyId id) {
        if (id.slot == 0 || id.slot >= bodies.size()) return nullptr;
        BodySlot& s = bodies[id.slot];
        // An id of generation 1 fails here once its slot has moved on to generation 2. The pointer
        // leads into the vector, so it must not be kept across an addBody, which may grow the
        // table.
        return s.body && s.gen == id.gen && !s.gone ? &s : nullptr;
    }
    const BodySlot* slotOf(BodyId id) const { return const_cast<World*>(this)->slotOf(id); }
    b2Body* bodyOf(BodyId id) const {
        const BodySlot* s = slotOf(id);
        return s ? s->body : nullptr;
    }
    JointSlot* slotOf(JointId id) {
        if (id.slot == 0 || id.slot >= joints.size()) return nullptr;
        JointSlot& j = joints[id.slot];
        // Joints have no gone state: removeJoint destroys them at once.
        return j.joint && j.gen == id.gen ? &j : nullptr;
    }
    // The live id behind a fixture's body, or an empty id when that body is gone.
    BodyId idOf(b2Fixture* f) {
        BodyId id = fromUserData(f->GetBody()->GetUserData().pointer);
        // destroyBody frees the slot before Box2D drops the body, so contacts that end during the
        // destruction find no live id and are ignored.
        return slotOf(id) ? id : BodyId{};
    }

    // --- contacts (inside Step) ---
    void BeginContact(b2Contact* c) override {
        BodyId a = idOf(c->GetFixtureA()), b = idOf(c->GetFixtureB());
        if (!a || !b) return;
        // A new pair starts at 0. A ball touching two fixtures of one table counts 1, then 2, and
        // records a single "began"; on leaving it counts 1, then 0, and EndContact records a
        // single "ended".
        if (++touching[pairKey(a, b)] == 1) recorded.push_back({ContactPhase::Began, a, b});
    }
    void EndContact(b2Contact* c) override {
        BodyId a = idOf(c->GetFixtureA()), b = idOf(c->GetFixtureB());
        if (!a || !b) return;
        auto it = touching.find(pairKey(a, b));
        if (it == touching.end()) return;
        if (--it->second == 0) {
            touching.erase(it);
            recorded.push_back({ContactPhase::Ended, a, b});
        }
    }
    // Disabling lasts for the current step only, so the test is repeated each time Box2D calls
    // this.
    void PreSolve(b2Contact* c, const b2Manifold*) override {
        // A body waiting for destruction pushes nothing.
        if (!idOf(c->GetFixtureA()) || !idOf(c->GetFixtureB())) c->SetEnabled(false);
    }

    // --- stepping ---
    void advance(double dtMs) {
        // A handler may call advance again; a nested step would swap the delivering list while
        // dispatch is still walking it.
        if (advancing || closed) return;
        advancing = true;
        // Done even while paused, so a removed object loses its body without waiting for start().
        sweepOrphans();
        if (running) {
            // A negative, infinite or NaN frame time counts as zero. Time short of a full step
            // carries over: at two steps to a 60 Hz frame, a 20 ms frame runs two steps and keeps
            // about 3.3 ms, provided the step cap is not reached.
            accumulated += std::isfinite(dtMs) && dtMs > 0 ? dtMs / 1000.0 : 0.0;
            int n = 0;
            // The tolerance keeps a 60 Hz frame at exactly two steps despite rounding.
            while (running && !closed && n < MAX_STEPS_PER_FRAME &&
                   accumulated >= STEP_SECONDS * (1 - 1e-6)) {
                accumulated -= STEP_SECONDS; // first: a handler that pauses clears the rest
                stepOnce();
                ++n;
            }
            if (n == MAX_STEPS_PER_FRAME || !running) accumulated = 0; // the rest of a stall is dropped
        }
        advancing = false;
    }

    // The order matters. Orphans go first because a handler in the previous step of the same frame
    // may have removed objects; objects are synced before dispatch so handlers see the new
    // positions; doomed bodies are destroyed only once no handler is running.
    void stepOnce() {
        sweepOrphans();
        world.Step(float(STEP_SECONDS), VELOCITY_ITERATIONS, POSITION_ITERATIONS);
        ++steps;
        syncObjects();
        dispatch();
        flushDoomed();
    }

    // Bodies whose display object was removed go before the next step.
    void sweepOrphans() {
        for (uint32_t i = 1; i < bodies.size(); ++i) {
            BodySlot& s = bodies[i];
            // No handler is active here, so removeBody destroys the body immediately.
            if (s.body && !s.gone && !s.object.alive()) removeBody({i, s.gen});
        }
    }

    // The body drives the object: a position the game writes straight into a moving object is
    // overwritten at the next step. Static bodies are skipped, since setPosition and setRotation
    // update their objects themselves.
    void syncObjects() {
        for (BodySlot& s : bodies) {
            if (!s.body || s.gone || s.type == BodyType::Static) continue;
            DisplayObject* obj = s.object.get();
            if (!obj) continue;
            const b2Vec2& p = s.body->GetPosition();
            obj->x = p.x * S;
            obj->y = p.y * S;
            obj->rotation = s.body->GetAngle() / DEG;
        }
    }

    void dispatch() {
        if (recorded.empty()) return;
        delivering.swap(recorded);
        // From here until the matching decrement, removeBody only marks and queues bodies.
        ++dispatching;
        for (const Recorded& r : delivering) {
            deliver(r.phase, r.a, r.b);
            // A handler may have destroyed the Physics; the world survives until advance returns,
            // but no further handler is called.
            if (closed) break;
            deliver(r.phase, r.b, r.a);
            if (closed) break;
        }
        --dispatching;
        delivering.clear();
    }

    void deliver(ContactPhase phase, BodyId self, BodyId other) {
        if (!present(self) || !present(other)) return;
        BodySlot& s = bodies[self.slot];
        if (!s.handler) return;
        const BodySlot& o = bodies[other.slot];
        CollisionEvent ev{phase, self, other, s.object.ref(), o.object.ref(), o.tag};
        CollisionHandler handler = s.handler; // it may replace its own handler or remove its body
        // The slot references must not be used after this call: a handler that adds a body may
        // grow the table and move every slot.
        handler(ev);
    }

    // Alive with its object: an earlier handler may have removed either.
    bool present(BodyId id) {
        BodySlot* s = slotOf(id);
        if (!s) return false;
        if (s->object.alive()) return true;
        removeBody(id);
        return false;
    }

    void flushDoomed() {
        // Works on its own copy, so a removal set off by releasing a handler cannot disturb the
        // loop.
        std::vector<BodyId> batch;
        batch.swap(doomed);
        for (BodyId id : batch)
            destroyBody(id);
    }

    // --- bodies ---
    Added<BodyId> addBody(const Handle<DisplayObject>& object, const BodyDef& def) {
        DisplayObject* obj = object.get();
        if (std::string e = checkBody(obj, def); !e.empty()) return {{}, e};
        uint32_t slot;
        if (!freeBodies.empty()) {
            // A reused slot keeps the generation raised by destroyBody, which sets the new id
            // apart from the old ones.
            slot = freeBodies.back();
            freeBodies.pop_back();
        } else {
            slot = uint32_t(bodies.size());
            bodies.emplace_back();
        }
        // Built before the body, because the body carries it as user data for the contact
        // callbacks.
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
                // The fixed size is enough because checkPolygon has already refused longer lists.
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
            // Box2D clones the shape, so the locals may end with each turn of the loop.
            body->CreateFixture(&fd);
        }

        // Looked up only now, after the table may have grown.
        BodySlot& s = bodies[slot];
        s.body = body;
        s.gone = false;
        s.type = def.type;
        s.object = object;
        s.tag = def.tag;
        ++liveBodies;
        return {id, {}};
    }

    void removeBody(BodyId id) {
        BodySlot* s = slotOf(id);
        if (!s) return;
        // Set first, so that lookups refuse the id from here on and a second removal returns
        // early.
        s->gone = true;
        --liveBodies;
        // Drops each pair that has this slot in either half of its key; otherwise the slot's next
        // body would inherit a count and its first touch would go unreported.
        std::erase_if(touching, [&](const auto& kv) {
            return uint32_t(kv.first) == id.slot || uint32_t(kv.first >> 32) == id.slot;
        });
        // Box2D destroys a body's joints along with it, which would leave these slots pointing at
        // freed memory, so they are released beforehand.
        for (uint32_t j = 1; j < joints.size(); ++j)
            if (joints[j].joint && (joints[j].a == id || joints[j].b == id)) removeJoint({j, joints[j].gen});
        // Nothing is freed under a running handler: destroyed once this step's handlers are done.
        if (dispatching)
            doomed.push_back(id);
        else
            destroyBody(id);
    }

    void destroyBody(BodyId id) {
        if (id.slot == 0 || id.slot >= bodies.size()) return;
        BodySlot& s = bodies[id.slot];
        if (!s.body || s.gen != id.gen) return;
        b2Body* body = s.body;
        // The slot is cleared and its generation raised before DestroyBody, which calls EndContact
        // for contacts still open; idOf must already find the id dead by then.
        s.body = nullptr;
        ++s.gen;
        s.gone = false;
        s.object = {};
        s.handler = {};
        freeBodies.push_back(id.slot);
        world.DestroyBody(body); // its remaining contacts end here, unreported: the body is gone
    }

    // When called from a handler, the bodies are only marked here and destroyed at the end of the
    // step.
    void clear() {
        for (uint32_t i = 1; i < bodies.size(); ++i)
            if (bodies[i].body && !bodies[i].gone) removeBody({i, bodies[i].gen});
    }

    // --- joints ---
    Added<JointId> addPivotJoint(BodyId a, BodyId b, Vec2 anchor, const PivotJointDef& def) {
        b2Body* ba = bodyOf(a);
        b2Body* bb = bodyOf(b);
        if (!ba || !bb) return {{}, "a body of the joint is gone"};
        // Box2D asserts that a joint's two bodies differ, so this is refused beforehand.
        if (ba == bb) return {{}, "a joint needs two different bodies"};
        if (!finite(anchor) || !finite(def.motorSpeed) || !finite(def.maxMotorTorque) ||
            !finite(def.lowerAngle) || !finite(def.upperAngle))
            return {{}, "a joint setting is not a finite number"};
        if (def.maxMotorTorque < 0) return {{}, "the motor torque must be >= 0"};
        if (def.lowerAngle > def.upperAngle) return {{}, "the lower angle is above the upper angle"};

        b2RevoluteJointDef jd;
        // Takes the anchor as a world point and the bodies' present angles as the reference, so
        // the joint angle starts at 0 and the limits count from the pose at creation. The default
        // of not letting joined bodies collide with each other is kept.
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

    // Takes effect at once, even from a handler, which is allowed because Step has returned by
    // then.
    void removeJoint(JointId id) {
        JointSlot* j = slotOf(id);
        if (!j) return;
        b2Joint* joint = j->joint;
        j->joint = nullptr;
        ++j->gen;
        freeJoints.push_back(id.slot);
        --liveJoints;
        world.DestroyJoint(joint);
    }
};

// ---------- Physics ----------

// Not make_shared: with the world in its own block, a use after destruction is a use after free
// that AddressSanitizer reports, rather than a quiet read of memory the weak count still holds.
Physics::Physics(Owner owner) : world_(new World) {
    // The listener holds only a weak pointer, so it does not keep the world alive; a frame that
    // arrives after this Physics is gone does nothing.
    std::weak_ptr<World> weak = world_;
    Runtime::current().addFrameListener(std::move(owner), [weak](double dtMs) {
        if (auto w = weak.lock()) w->advance(dtMs); // the lock keeps it alive if a handler drops it
    });
}

Physics::Physics() : Physics(Runtime::current().scenes().currentOwner()) {}

Physics::~Physics() {
    // An advance still on the stack holds its own reference to the world; the flag makes it stop
    // delivering and stepping.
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

// Dropping the leftover time keeps start() from replaying it. When called from a handler, the
// contacts of the current step are still delivered, but no further step runs.
void Physics::pause() {
    world_->running = false;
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

Added<BodyId> Physics::addBody(const Handle<DisplayObject>& object, const BodyDef& def) {
    return world_->addBody(object, def);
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

// A dead id also reads as 0; use alive() to tell it from a body tagged 0.
int Physics::tag(BodyId id) const {
    const World::BodySlot* s = world_->slotOf(id);
    return s ? s->tag : 0;
}

void Physics::setTag(BodyId id, int tag) {
    if (World::BodySlot* s = world_->slotOf(id)) s->tag = tag;
}

Vec2 Physics::position(BodyId id) const {
    b2Body* b = world_->bodyOf(id);
    return b ? toUnits(b->GetPosition()) : Vec2{};
}

// Not wrapped to one turn: a body that has spun round twice reads 720.
float Physics::rotation(BodyId id) const {
    b2Body* b = world_->bodyOf(id);
    return b ? b->GetAngle() / DEG : 0.f;
}

Vec2 Physics::linearVelocity(BodyId id) const {
    b2Body* b = world_->bodyOf(id);
    return b ? toUnits(b->GetLinearVelocity()) : Vec2{};
}

// In Box2D's terms, density times area in square meters; static bodies have mass 0.
float Physics::mass(BodyId id) const {
    b2Body* b = world_->bodyOf(id);
    return b ? b->GetMass() : 0.f;
}

bool Physics::isAwake(BodyId id) const {
    b2Body* b = world_->bodyOf(id);
    return b && b->IsAwake();
}

// Moves the object right away as well, so the change shows while the world is paused and for
// static bodies, which syncObjects skips.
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
    b->SetLinearVelocity(toMeters(v));
    return true;
}

// With the impulse scaled like a length, the velocity changes by impulse / mass in units per
// second: 100 on a mass of 2 adds 50. The final argument wakes the body.
bool Physics::applyLinearImpulse(BodyId id, Vec2 impulse) {
    b2Body* b = world_->bodyOf(id);
    if (!b || !finite(impulse)) return false;
    b->ApplyLinearImpulseToCenter(toMeters(impulse), true);
    return true;
}

bool Physics::setBullet(BodyId id, bool bullet) {
    b2Body* b = world_->bodyOf(id);
    if (!b) return false;
    b->SetBullet(bullet);
    return true;
}

// Overrides the setting of every fixture, so passing false also makes solid those that were added
// as sensors.
bool Physics::setSensor(BodyId id, bool sensor) {
    b2Body* b = world_->bodyOf(id);
    if (!b) return false;
    for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
        f->SetSensor(sensor);
    return true;
}

// Each body has one handler, so a new one replaces the old and an empty one ends the calls. This
// may be done from inside the handler itself, since deliver runs a copy.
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

// Shows an effect only on a joint created with enableMotor.
bool Physics::setMotorSpeed(JointId id, float degreesPerSecond) {
    World::JointSlot* j = world_->slotOf(id);
    if (!j || !finite(degreesPerSecond)) return false;
    j->joint->SetMotorSpeed(degreesPerSecond * DEG);
    return true;
}

// Degrees turned by the second body relative to the first since the joint was created.
float Physics::jointAngle(JointId id) const {
    World::JointSlot* j = world_->slotOf(id);
    return j ? j->joint->GetJointAngle() / DEG : 0.f;
}

size_t Physics::jointCount() const {
    return world_->liveJoints;
}

// Joints go too, as each one is removed with the first of its bodies.
void Physics::clear() {
    world_->clear();
}

} // namespace platform
