#pragma once
// Inside the physics layer only: the world behind the Physics facade, with its slot tables. The
// contact listener only counts and records; everything that calls game code runs after
// b2World::Step has returned. The contact filter keeps the fixtures' own filters and adds the
// pairs of tags the owner excluded.
#include "platform/physics/Physics.h"

#include <box2d/box2d.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

struct Physics::World : b2ContactListener, b2ContactFilter {
    struct BodySlot {
        b2Body* body = nullptr; // null: free slot
        uint32_t gen = 1;
        bool gone = false; // removed, destroyed after the current handlers
        BodyType type = BodyType::Static;
        Handle<DisplayObject> object;
        int tag = 0;
        CollisionHandler handler;
    };
    struct JointSlot {
        b2RevoluteJoint* joint = nullptr;
        uint32_t gen = 1;
        BodyId a, b;
    };
    struct Recorded {
        ContactPhase phase;
        BodyId a, b;
    };

    b2World world{b2Vec2(0, 0)};
    std::vector<BodySlot> bodies{1}; // slot 0 is never used
    std::vector<uint32_t> freeBodies;
    std::vector<JointSlot> joints{1};
    std::vector<uint32_t> freeJoints;
    size_t liveBodies = 0, liveJoints = 0;
    // Touching fixture pairs per body pair: the game hears "began" on the first and "ended" on
    // the last, not once per fixture of a many-fixture table.
    std::unordered_map<uint64_t, int> touching;
    std::vector<Recorded> recorded, delivering;
    std::vector<BodyId> doomed;
    // Tag pairs that never meet, each as (smaller, larger).
    std::vector<std::pair<int, int>> excluded;
    bool running = false, closed = false, advancing = false;
    int dispatching = 0;
    double accumulated = 0;
    uint64_t steps = 0;
    // Timers on the step count (their time unit is one step).
    std::unique_ptr<Timers> timers;
    std::function<void(uint64_t)> beforeStep;

    World();
    ~World() override;

    // --- ids ---
    BodySlot* slotOf(BodyId id) {
        if (id.slot == 0 || id.slot >= bodies.size()) return nullptr;
        BodySlot& s = bodies[id.slot];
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
        return j.joint && j.gen == id.gen ? &j : nullptr;
    }
    // The live id behind a fixture's body, or an empty id when that body is gone.
    BodyId idOf(b2Fixture* f);

    // --- contacts (inside Step) ---
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
    void excludeContacts(int tagA, int tagB);
    // Box2D asks the filter only for new pairs: a change of tag or of the exclusions has the
    // body's existing pairs asked again at the next step.
    void refilter(b2Body* body);
    void BeginContact(b2Contact* c) override;
    void EndContact(b2Contact* c) override;
    void PreSolve(b2Contact* c, const b2Manifold*) override;

    // --- stepping ---
    void advance(double dtMs);
    void stepOnce();
    void runTimers();
    // A kinematic body at rest (one that is only ever teleported) would be an island of
    // its own every step, its fixtures' boxes recomputed and the engine's timers read for it.
    // Marked asleep before each step it pushes exactly as before (no velocity either way): a
    // dynamic body that meets it wakes it for that step; a velocity given to it, for good.
    void parkKinematics();
    // Bodies whose display object was removed go before the next step.
    void sweepOrphans();
    void syncObjects();
    void dispatch();
    void deliver(ContactPhase phase, BodyId self, BodyId other);
    // Alive with its object: an earlier handler may have removed either.
    bool present(BodyId id);
    void flushDoomed();

    // --- bodies ---
    Added<BodyId> addBody(const Handle<DisplayObject>& object, const BodyDef& def);
    void removeBody(BodyId id);
    void destroyBody(BodyId id);
    void clear();

    // --- joints ---
    Added<JointId> addPivotJoint(BodyId a, BodyId b, Vec2 anchor, const PivotJointDef& def);
    void removeJoint(JointId id);
};

} // namespace platform
