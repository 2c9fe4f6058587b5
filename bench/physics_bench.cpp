// One fixed step of a table-sized world: 60 static fixtures (a wall body of 48 and 12 bumpers
// with collision handlers), 4 motorised flippers and 1 to 3 bullet balls. Our Physics against a
// bare Box2D world holding the same bodies and stepped the same way; the ratio is printed last.
#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/physics/Physics.h"

#include "BestStepReporter.h"

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Content units per metre. Layout lengths and speeds are divided by it for bare Box2D.
constexpr float S = Physics::UNITS_PER_METER;
// Radians per degree: the layout keeps angles in degrees, while Box2D and std::cos want radians.
constexpr float DEG = 3.14159265f / 180.f;
// Both worlds run the same fixed number of steps, so they see the same motion.
const int64_t STEPS = bench::pick<int64_t>(20000, 500);
// The game brings balls back when they leave; here every few seconds, the same in both worlds.
constexpr int RESPAWN_EVERY = 600;
// Flippers flap as a player would: up for a quarter second, down for a quarter second.
constexpr int FLAP_EVERY = 30;

// The vertices are relative to at. Wall pieces leave at at zero, so theirs are plain field
// coordinates.
struct Piece {
    Vec2 at;
    std::vector<Vec2> vertices;
};

// Angles are in degrees and raise in degrees per second. The limits count from the starting
// rotation, so 0 is the rest position. The sign of raise picks the limit to drive to: -700 pushes
// towards lower = -30, and the return at +350 towards upper = 0.
struct FlipperPlan {
    Vec2 pivot;
    float rotation, lower, upper, raise;
};

// The layout both worlds are built from, in content units.
struct Layout {
    std::vector<Piece> walls;   // fixtures of the one wall body at (0, 0)
    std::vector<Piece> bumpers; // one static body each
    std::vector<FlipperPlan> flippers;
    std::vector<Vec2> balls;
};

// Corners of a box centred on (cx, cy), in order around it: boxAt(0, 0, 56, 10) runs from (-28,
// -5) to (28, 5).
std::vector<Vec2> boxAt(float cx, float cy, float w, float h) {
    return {{cx - w / 2, cy - h / 2},
            {cx + w / 2, cy - h / 2},
            {cx + w / 2, cy + h / 2},
            {cx - w / 2, cy + h / 2}};
}

Layout layout(int balls) {
    Layout l;
    // A closed box of 48 short wall segments around a 300 x 500 field.
    for (int i = 0; i < 12; ++i) {
        // Segment centres run from 22.5 to 297.5, so twelve pieces of 25 cover x from 10 to 310
        // without gaps.
        float x = 10 + 25 * float(i) + 12.5f;
        l.walls.push_back({{}, boxAt(x, 5, 25, 10)});
        l.walls.push_back({{}, boxAt(x, 525, 25, 10)});
    }
    for (int i = 0; i < 12; ++i) {
        // Twelve pieces of 42.5 cover y from 10 to 520, where the bottom wall begins.
        float y = 10 + 42.5f * float(i) + 21.25f;
        l.walls.push_back({{}, boxAt(5, y, 10, 42.5f)});
        l.walls.push_back({{}, boxAt(315, y, 10, 42.5f)});
    }
    // Five columns and three rows, the last row with two bumpers: i = 11 lands at (110, 170). The
    // four vertices form a convex shape, as a Box2D polygon must.
    for (int i = 0; i < 12; ++i)
        l.bumpers.push_back(
            {{60 + 50 * float(i % 5), 80 + 45 * float(i / 5)}, {{-2, 12}, {-11, 6}, {0, -1}, {12, 5}}});
    // Two mirrored pairs. A positive rotation means the flipper reaches right from its pivot, a
    // negative one left. In the lower pair the tips rest near (158.5, 458) and (161.5, 458), about
    // 3 units apart.
    l.flippers = {{{110, 430}, 30, -30, 0, -700},
                  {{210, 430}, -30, 0, 30, 700},
                  {{60, 300}, 30, -45, 0, -700},
                  {{260, 300}, -30, 0, 45, 700}};
    // Starting points are 30 apart and the radius is 5, so the balls do not overlap at the start.
    for (int i = 0; i < balls; ++i)
        l.balls.push_back({130 + 30 * float(i), 60});
    return l;
}

constexpr float FLIPPER_HALF = 28, FLIPPER_HALF_THICK = 5;

// ---------- ours ----------

struct OurWorld {
    // Declared before physics so that it is destroyed after it: the bodies are attached to display
    // objects on this runtime's stage.
    std::unique_ptr<Runtime> rt;
    std::unique_ptr<Physics> physics;
    std::vector<BodyId> balls;
    std::vector<JointId> joints;
    // Shares its index with joints, as spawn does with balls; step() relies on both pairs staying
    // in line.
    std::vector<float> raise;
    std::vector<Vec2> spawn;
    // Only the bumper handlers add to this, while BareWorld counts every contact that begins, so
    // the two totals are not meant to match.
    int contacts = 0;

    explicit OurWorld(const Layout& l) {
        RuntimeOptions o;
        o.device = *deviceProfile("desktop");
        o.assetDir = "/nonexistent";
        rt = std::make_unique<Runtime>(o);
        physics = std::make_unique<Physics>(Owner::none());
        // Gravity is given in content units here; 12 * S equals the 12 metres per second squared
        // of BareWorld.
        physics->setGravity({0, 12 * S});
        auto view = newGroup(rt->stage().scenesLayer());

        // The wall fixtures keep the default density, friction and bounce. BareWorld spells out 1,
        // 0.2 and 0, and the two must agree for the ratio to mean anything.
        BodyDef walls{.type = BodyType::Static};
        for (const Piece& p : l.walls)
            walls.fixtures.push_back({.vertices = p.vertices});
        physics->addBody(newRect(view, 0, 0, 1, 1), walls);
        for (const Piece& p : l.bumpers) {
            BodyId b =
                physics
                    ->addBody(newRect(view, p.at.x, p.at.y, 24, 14),
                              {.fixtures =
                                   {{.density = 2, .friction = 0, .bounce = 0.03f, .vertices = p.vertices}}})
                    .id;
            // The handler captures this, so the object must stay at the address where it was
            // built. The comparison adds 1 when a contact begins and 0 in other phases.
            physics->onCollision(
                b, [this](const CollisionEvent& e) { contacts += e.phase == ContactPhase::Began; });
        }
        for (const FlipperPlan& f : l.flippers) {
            BodyId pivot = physics
                               ->addBody(newRect(view, f.pivot.x, f.pivot.y, 6, 6),
                                         {.fixtures = {{.vertices = {{-3, -3}, {3, 3}, {-3, 3}}}}})
                               .id;
            float dir = f.rotation > 0 ? 1.f : -1.f;
            // The body's origin is the flipper's middle, half a length from the pivot along its
            // rotation: pivot (110, 430) at 30 degrees gives about (134.2, 444).
            auto img = newRect(view, f.pivot.x + dir * FLIPPER_HALF * std::cos(f.rotation * DEG),
                               f.pivot.y + dir * FLIPPER_HALF * std::sin(f.rotation * DEG), 56, 10);
            // Set before addBody, so the object is already turned when its body is made.
            img->rotation = f.rotation;
            BodyId flipper = physics
                                 ->addBody(img, {.type = BodyType::Dynamic,
                                                 .fixtures = {{.density = 2,
                                                               .friction = 0,
                                                               .vertices = boxAt(0, 0, 2 * FLIPPER_HALF,
                                                                                 2 * FLIPPER_HALF_THICK)}}})
                                 .id;
            // The motor starts in the return direction at half the raising speed, which holds the
            // flipper against its rest limit until step() first sets it.
            joints.push_back(physics
                                 ->addPivotJoint(pivot, flipper, f.pivot,
                                                 {.enableMotor = true,
                                                  .motorSpeed = -f.raise / 2,
                                                  .maxMotorTorque = 500,
                                                  .enableLimit = true,
                                                  .lowerAngle = f.lower,
                                                  .upperAngle = f.upper})
                                 .id);
            raise.push_back(f.raise);
        }
        for (Vec2 at : l.balls) {
            balls.push_back(physics
                                ->addBody(newRect(view, at.x, at.y, 10, 10),
                                          {.type = BodyType::Dynamic,
                                           .fixtures = {{.density = 0.1f, .radius = 5}},
                                           .bullet = true})
                                .id);
            spawn.push_back(at);
        }
        physics->start();
    }

    // Expects i to count up from 0. Steps 0 to 29 raise the flippers, 30 to 59 lower them, and so
    // on; BareWorld::step must keep the same schedule.
    void step(int64_t i) {
        if (i % FLAP_EVERY == 0) {
            bool up = (i / FLAP_EVERY) % 2 == 0;
            for (size_t k = 0; k < joints.size(); ++k)
                physics->setMotorSpeed(joints[k], up ? raise[k] : -raise[k] / 2);
        }
        // True at step 0 as well, which is where the balls get their first push: 150, 300 and 450
        // units per second to the right.
        if (i % RESPAWN_EVERY == 0)
            for (size_t k = 0; k < balls.size(); ++k) {
                physics->setPosition(balls[k], spawn[k]);
                physics->setLinearVelocity(balls[k], {150.f * float(k + 1), 0});
            }
        // Passes one fixed step's length in milliseconds, to match the single world.Step call in
        // BareWorld.
        physics->advance(1000 * Physics::STEP_SECONDS);
    }
};

// ---------- bare Box2D ----------

struct BareWorld : b2ContactListener {
    b2World world{b2Vec2(0, 12)};
    // Plain pointers, because the b2World owns its bodies and joints and frees them with itself.
    std::vector<b2Body*> balls;
    std::vector<b2RevoluteJoint*> joints;
    std::vector<float> raise;
    std::vector<Vec2> spawn;
    int contacts = 0;

    // Content units to metres. It serves for velocities too, since the seconds do not change.
    static b2Vec2 m(Vec2 v) { return {v.x / S, v.y / S}; }

    void BeginContact(b2Contact*) override { ++contacts; }

    // Takes content units and degrees and returns a body without fixtures; the caller adds the
    // shapes.
    b2Body* body(b2BodyType type, Vec2 at, float rotation = 0, bool bullet = false) {
        b2BodyDef bd;
        bd.type = type;
        bd.position = m(at);
        bd.angle = rotation * DEG;
        bd.bullet = bullet;
        return world.CreateBody(&bd);
    }

    static void polygon(b2Body* b, const std::vector<Vec2>& vs, float density, float friction, float bounce) {
        // The array has a fixed size, so vs may hold at most b2_maxPolygonVertices points. The
        // layout uses three or four.
        b2Vec2 ps[b2_maxPolygonVertices];
        for (size_t i = 0; i < vs.size(); ++i)
            ps[i] = m(vs[i]);
        b2PolygonShape shape;
        shape.Set(ps, int32(vs.size()));
        b2FixtureDef fd;
        fd.shape = &shape;
        fd.density = density;
        fd.friction = friction;
        fd.restitution = bounce;
        // CreateFixture clones the shape, so the local polygon and definition may go out of scope
        // afterwards.
        b->CreateFixture(&fd);
    }

    explicit BareWorld(const Layout& l) {
        // Bodies at rest would otherwise fall asleep and drop out of the solver, making later
        // steps cheaper.
        world.SetAllowSleeping(false);
        world.SetContactListener(this);
        b2Body* walls = body(b2_staticBody, {0, 0});
        for (const Piece& p : l.walls)
            polygon(walls, p.vertices, 1, 0.2f, 0);
        for (const Piece& p : l.bumpers)
            polygon(body(b2_staticBody, p.at), p.vertices, 2, 0, 0.03f);
        for (const FlipperPlan& f : l.flippers) {
            b2Body* pivot = body(b2_staticBody, f.pivot);
            polygon(pivot, {{-3, -3}, {3, 3}, {-3, 3}}, 1, 0.2f, 0);
            float dir = f.rotation > 0 ? 1.f : -1.f;
            b2Body* flipper = body(b2_dynamicBody,
                                   {f.pivot.x + dir * FLIPPER_HALF * std::cos(f.rotation * DEG),
                                    f.pivot.y + dir * FLIPPER_HALF * std::sin(f.rotation * DEG)},
                                   f.rotation);
            polygon(flipper, boxAt(0, 0, 2 * FLIPPER_HALF, 2 * FLIPPER_HALF_THICK), 2, 0, 0);
            b2RevoluteJointDef jd;
            // Initialize derives the local anchors and the reference angle from where the bodies
            // are now, so both must be placed and turned first. The joint angle then starts at 0,
            // which the limits below count from.
            jd.Initialize(pivot, flipper, m(f.pivot));
            jd.enableMotor = true;
            // Box2D wants radians per second: a raise of -700 gives 350 degrees, about 6.11
            // radians.
            jd.motorSpeed = -f.raise / 2 * DEG;
            jd.maxMotorTorque = 500;
            jd.enableLimit = true;
            jd.lowerAngle = f.lower * DEG;
            jd.upperAngle = f.upper * DEG;
            joints.push_back(static_cast<b2RevoluteJoint*>(world.CreateJoint(&jd)));
            raise.push_back(f.raise);
        }
        for (Vec2 at : l.balls) {
            // The bullet flag gives the ball continuous collision against moving bodies as well,
            // so it cannot skip through a swinging flipper between two steps.
            b2Body* ball = body(b2_dynamicBody, at, 0, true);
            b2CircleShape c;
            c.m_radius = 5 / S;
            b2FixtureDef fd;
            fd.shape = &c;
            fd.density = 0.1f;
            ball->CreateFixture(&fd);
            balls.push_back(ball);
            spawn.push_back(at);
        }
    }

    void step(int64_t i) {
        if (i % FLAP_EVERY == 0) {
            bool up = (i / FLAP_EVERY) % 2 == 0;
            for (size_t k = 0; k < joints.size(); ++k)
                joints[k]->SetMotorSpeed((up ? raise[k] : -raise[k] / 2) * DEG);
        }
        if (i % RESPAWN_EVERY == 0)
            for (size_t k = 0; k < balls.size(); ++k) {
                balls[k]->SetTransform(m(spawn[k]), 0);
                balls[k]->SetLinearVelocity(m({150.f * float(k + 1), 0}));
            }
        // The step length and iteration counts come from Physics, so both worlds ask the solver
        // for the same work.
        world.Step(float(Physics::STEP_SECONDS), Physics::VELOCITY_ITERATIONS, Physics::POSITION_ITERATIONS);
    }
};

// World must be constructible from a Layout and offer step(int64_t) and contacts. Building it
// stays outside the timed loop.
template <class World> void runSteps(benchmark::State& state) {
    // The layout is a temporary that ends with this statement, so a world has to copy what it
    // needs from it, as both do.
    World w(layout(int(state.range(0))));
    int64_t i = 0;
    for (auto _ : state)
        w.step(i++);
    state.counters["contacts"] = double(w.contacts); // begun: proof the balls are in play
    state.SetLabel(std::to_string(state.range(0)) + (state.range(0) == 1 ? " ball" : " balls"));
}

void BM_OurStep(benchmark::State& state) {
    runSteps<OurWorld>(state);
}
void BM_BareStep(benchmark::State& state) {
    runSteps<BareWorld>(state);
}
// Repeated, and the best repetition counts: the first run of a cold process is slower for both.
BENCHMARK(BM_OurStep)
    ->DenseRange(1, 3)
    ->Iterations(STEPS)
    ->Repetitions(bench::pick(3, 1))
    ->Unit(benchmark::kMicrosecond);
// Keep the range, iterations and repetitions equal to those of BM_OurStep, because main pairs the
// results by ball count.
BENCHMARK(BM_BareStep)
    ->DenseRange(1, 3)
    ->Iterations(STEPS)
    ->Repetitions(bench::pick(3, 1))
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    BestStepReporter reporter;
    // The status is held back so that the table can be printed before it is returned.
    const int status = bench::runAll(argc, argv, reporter);
    std::printf("\nours / bare Box2D, time per step:\n");
    for (int balls = 1; balls <= 3; ++balls) {
        std::string n = "/" + std::to_string(balls);
        const double ours = reporter.best("BM_OurStep" + n), bare = reporter.best("BM_BareStep" + n);
        // A negative time stands for no result, so a pair with either half absent gets no line.
        if (ours < 0 || bare < 0) continue;
        // The times are in nanoseconds, hence the division by 1000 for the printed microseconds;
        // the ratio needs no conversion.
        std::printf("  %d ball%s: %.2f us / %.2f us = %.2f\n", balls, balls == 1 ? " " : "s", ours / 1000,
                    bare / 1000, ours / bare);
    }
    return status;
}
