/*
 * Exercises a physics world through its public calls: bodies tied to display objects, contacts,
 * timers, joints and refusals. A typical test puts bodies on fresh rects, registers handlers that
 * copy events into a local vector, starts the world, advances it with run() or rt().step(), and
 * then compares positions, logs and counts with expected values. SetUp provides a world that is
 * not yet started, so a scene can be complete and its handlers registered before the first step.
 * Tests that compare several worlds build their own. Positions are in display units with y
 * pointing down, and rotations are in degrees.
 */
#include "support/Fixture.h"

#include "platform/core/Objects.h"
#include "platform/physics/Physics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace platform;
using testing_support::RuntimeTest;

namespace {

// About 16.67 ms, which is two physics steps, since the world takes 120 steps a second.
constexpr double FRAME_MS = 1000.0 / 60.0;
// 360 units for 12 m means 30 display units to the metre. The expected fall times and distances
// below follow from this value.
constexpr float GRAVITY = 360; // 12 m/s², the table's

// The corners are relative to the body's position, and (ox, oy) shifts the box away from it so
// that one body can carry several boxes. For example box(50, 20, -25, 0) covers x from -50 to 0.
// The corners run clockwise on screen, starting at the top left.
FixtureDef box(float w, float h, float ox = 0, float oy = 0) {
    FixtureDef f;
    f.vertices = {{ox - w / 2, oy - h / 2},
                  {ox + w / 2, oy - h / 2},
                  {ox + w / 2, oy + h / 2},
                  {ox - w / 2, oy + h / 2}};
    return f;
}

// The vertices stay empty because a fixture is either a circle or a polygon: addBody refuses one
// that has both a radius and vertices, or neither.
FixtureDef circle(float r) {
    FixtureDef f;
    f.radius = r;
    return f;
}

// A sensor reports contacts but does not stop what touches it, so a ball falls through it and both
// sides still hear of it.
FixtureDef sensorBox(float w, float h) {
    FixtureDef f = box(w, h);
    f.isSensor = true;
    return f;
}

// With a radius of 5 the ball rests with its centre 5 units above a surface, which is where the
// 385 over a floor top of 390 comes from. The bullet flag is what the wall and flipper trials
// below put to the test at high speed.
BodyDef ballDef() {
    FixtureDef f = circle(5);
    f.density = 0.1f;
    return {.type = BodyType::Dynamic, .fixtures = {f}, .bullet = true};
}

// A copy of an event's fields, taken inside the handler so that a test can check them after the
// run has finished. otherTag is the tag as it was reported, whatever setTag does later.
struct Logged {
    ContactPhase phase;
    BodyId self, other;
    Ref selfObject, otherObject;
    int otherTag;
};

} // namespace

class PhysicsTest : public RuntimeTest {
  protected:
    // The base SetUp has to run first, because the layer is created on the runtime's stage. The
    // world has no owner, so no object's removal stops it, and it is left unstarted for the test
    // to start.
    void SetUp() override {
        RuntimeTest::SetUp();
        layer = newGroup(rt().stage().scenesLayer());
        physics = std::make_unique<Physics>(Owner::none());
        physics->setGravity({0, GRAVITY});
    }
    void TearDown() override {
        // The world is destroyed while the runtime that holds its bodies' objects is still up; the
        // reset also works when a test has already destroyed the world.
        physics.reset();
        RuntimeTest::TearDown();
    }

    // A body on a fresh rect at (x, y); fails the test when refused.
    BodyId body(float x, float y, const BodyDef& def, float rotation = 0) {
        // The picture is 10 by 10 whatever the fixtures are, as collisions use the fixtures in
        // def. The rotation must be set before addBody, since the body starts from its object's
        // position and rotation.
        auto r = newRect(layer, x, y, 10, 10);
        r->rotation = rotation;
        Added<BodyId> made = physics->addBody(r, def);
        // A refusal is recorded without ending the test, so the id returned after one does not
        // name a body.
        EXPECT_TRUE(made.ok()) << made.error;
        return made.id;
    }
    // Looks the object up afresh through the registry at each call. Callers use the pointer at
    // once, so the body and its object must still exist.
    DisplayObject* objectOf(BodyId id) { return ObjectRegistry::instance().resolve(physics->object(id)); }
    // The vector is captured by reference, so it has to outlive the last step this world runs.
    // Entries arrive in the order the world reports them.
    void logInto(BodyId id, std::vector<Logged>& log) {
        physics->onCollision(id, [&log](const CollisionEvent& e) {
            log.push_back({e.phase, e.self, e.other, e.selfObject, e.otherObject, e.otherTag});
        });
    }

    Handle<Group> layer;
    std::unique_ptr<Physics> physics;
};

TEST_F(PhysicsTest, BallDroppedOnAFloorRestsOnItAwakeWithItsObjectFollowing) {
    // The floor is 20 thick and centred on 400, so its top is at 390.
    BodyId floor = body(160, 400, {.fixtures = {box(300, 20)}});
    BodyId ball = body(160, 100, ballDef());
    std::vector<Logged> log;
    logInto(ball, log);

    run(500); // built but not started: nothing moves, nothing is reported
    EXPECT_FLOAT_EQ(physics->position(ball).y, 100);
    EXPECT_TRUE(log.empty());

    physics->start();
    // Falling 285 units at 360 units/s² takes sqrt(2 * 285 / 360), about 1.26 s, so the ball has
    // well over a second to settle.
    run(3000);
    Vec2 p = physics->position(ball);
    EXPECT_NEAR(p.y, 390 - 5, 0.6); // on the floor's top, within the engine's skin
    EXPECT_NEAR(p.x, 160, 0.01);
    EXPECT_LT(std::fabs(physics->linearVelocity(ball).y), 1);
    // Exact equality is intended: the object must carry the very position the world reports, not
    // one from an earlier step.
    EXPECT_EQ(objectOf(ball)->x, p.x);
    EXPECT_EQ(objectOf(ball)->y, p.y);
    EXPECT_TRUE(physics->isAwake(ball)); // resting for seconds, yet never asleep
    // One entry means one Began and nothing else: no repeat while the ball rests and no Ended from
    // a bounce.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].other, floor);
}

// Balls side by side over one floor: each either lands on it (and the floor hears it) or falls
// through unheard, by its tag against the excluded pair and by its fixture's own filter.
TEST_F(PhysicsTest, ExcludedTagPairsNeverMeetWhileFixtureFiltersStillApply) {
    constexpr int FLOOR = 2, KEPT_OUT = 5, OTHER = 1, LATER = 7;
    BodyId floor = body(160, 400, {.fixtures = {box(300, 20)}, .tag = FLOOR});
    physics->excludeContacts(KEPT_OUT, FLOOR);
    // This ball must land, because an exclusion of a tag with itself says nothing about that tag
    // against the floor's.
    physics->excludeContacts(LATER, LATER); // a pair of one kind, which the floor is not
    BodyDef masked = ballDef();
    // 0xFFFF & ~1 is 0xFFFE, which clears the lowest bit. This refusal comes from the fixture
    // alone, so the ball's tag is one that no exclusion names.
    masked.fixtures[0].filter.maskBits = 0xFFFF & ~1; // does not collide with the floor's category
    struct Case {
        const char* what;
        BodyDef def;
        int tag;
        bool lands;
    } cases[] = {
        {"another tag", ballDef(), OTHER, true},
        {"the excluded tag", ballDef(), KEPT_OUT, false},
        {"an excluded pair of its own kind", ballDef(), LATER, true},
        {"filtered out by its fixture", masked, OTHER, false},
    };
    std::vector<Logged> heard;
    logInto(floor, heard);
    std::vector<BodyId> balls;
    for (size_t i = 0; i < std::size(cases); ++i) {
        BodyDef def = cases[i].def;
        def.tag = cases[i].tag;
        // The balls start at x = 40, 100, 160 and 220, all above the floor, which spans 10 to 310.
        // At 60 apart, with radius 5, they cannot touch each other and spoil the log.
        balls.push_back(body(40 + 60 * float(i), 300, def));
    }
    physics->start();
    // Landing takes about 0.7 s from y = 300. A ball that misses the floor has fallen some 405
    // units by now, to about 705, so the two outcomes cannot be confused.
    run(1500);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const bool landed = std::fabs(physics->position(balls[i]).y - 385) < 1;
        EXPECT_EQ(landed, cases[i].lands) << physics->position(balls[i]).y;
        // Position and report are checked separately: a filtered pair must neither collide nor be
        // announced to the floor's handler.
        const bool told = std::any_of(heard.begin(), heard.end(), [&](const Logged& l) {
            return l.other == balls[i] && l.phase == ContactPhase::Began;
        });
        EXPECT_EQ(told, cases[i].lands);
    }

    // A ball resting on the floor that takes the excluded tag drops through it at once.
    heard.clear();
    // Changing the tag has to affect a contact that already exists, not just later ones. Free fall
    // from 385 for half a second covers 45 units, to about 430, past the 420 checked below.
    physics->setTag(balls[0], KEPT_OUT);
    run(500);
    EXPECT_GT(physics->position(balls[0]).y, 420);
    // The single event is the end of this ball's contact. The other ball at rest stays where it is
    // and adds nothing.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].phase, ContactPhase::Ended);
}

// The engine hands the filter a pair's two fixtures in the order their bodies were made, so an
// excluded pair must hold either way round: whichever body came first, whichever tag the exclusion
// names first, and made before the two meet or while one rests on the other. Boxes, not circles:
// the engine reorders a circle against a polygon, which would hide the order of creation.
TEST_F(PhysicsTest, AnExcludedPairHoldsWhicheverBodyWasMadeFirst) {
    constexpr int FLOOR = 2, KEPT_OUT = 5;
    struct Case {
        const char* what;
        bool floorFirst, floorTagFirst, excludeWhileResting;
    } cases[] = {
        {"floor first, floor's tag first", true, true, false},
        {"floor first, floor's tag second", true, false, false},
        {"box first, floor's tag first", false, true, false},
        {"box first, floor's tag second", false, false, false},
        {"floor first, excluded while resting", true, true, true},
        {"box first, excluded while resting", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each case keeps the exclusion and the bodies of one case from deciding
        // the next.
        physics = std::make_unique<Physics>(Owner::none());
        physics->setGravity({0, GRAVITY});
        // Covers both argument orders. It is called either here, before any body exists, or later,
        // once the box is resting.
        auto exclude = [&] {
            c.floorTagFirst ? physics->excludeContacts(FLOOR, KEPT_OUT)
                            : physics->excludeContacts(KEPT_OUT, FLOOR);
        };
        if (!c.excludeWhileResting) exclude();
        FixtureDef square = box(10, 10);
        square.density = 0.1f;
        const BodyDef floorDef{.fixtures = {box(300, 20)}, .tag = FLOOR};
        const BodyDef boxDef{.type = BodyType::Dynamic, .fixtures = {square}, .tag = KEPT_OUT};
        BodyId floor, falling;
        // The order of these calls is what the case varies, so the floor is made on one side or
        // the other of the falling box and nowhere else.
        if (c.floorFirst) floor = body(160, 400, floorDef);
        falling = body(160, 300, boxDef);
        if (!c.floorFirst) floor = body(160, 400, floorDef);
        std::vector<Logged> heard;
        // Registering after both bodies exist loses nothing, as the world has not started and no
        // contact has been made.
        logInto(floor, heard);
        physics->start();
        if (c.excludeWhileResting) {
            run(1500);
            // Confirms that there is a contact to break. Without this check, a box that had never
            // landed would also pass the position test below.
            ASSERT_NEAR(physics->position(falling).y, 385, 1); // resting on the floor
            exclude();
        }
        // Long enough for both kinds of case: a box excluded from the start falls from 300 to
        // about 705, and one released from rest falls from 385 to about 790.
        run(1500);
        EXPECT_GT(physics->position(falling).y, 420); // through the floor
        const bool began = std::any_of(heard.begin(), heard.end(), [&](const Logged& l) {
            return l.phase == ContactPhase::Began && l.other == falling;
        });
        EXPECT_EQ(began, c.excludeWhileResting); // only a contact made before the exclusion
    }
}

// The table's objects are kinematic bodies at rest, which the world parks between steps: parked
// or not, one stops a ball, counts as awake, and moves at once when given a velocity.
TEST_F(PhysicsTest, AKinematicBodyAtRestStopsABallAndMovesWhenGivenAVelocity) {
    // The shelf's top is at 390, as with the floors above, and it spans x from 110 to 210 under
    // the ball.
    BodyId shelf = body(160, 400, {.type = BodyType::Kinematic, .fixtures = {box(100, 20)}});
    BodyId ball = body(160, 300, ballDef());
    std::vector<Logged> heard;
    logInto(shelf, heard);
    physics->start();
    run(1500);
    EXPECT_NEAR(physics->position(ball).y, 385, 1);
    // The shelf keeps its place under both gravity and the ball's impact, since a kinematic body
    // moves by its velocity alone.
    EXPECT_FLOAT_EQ(physics->position(shelf).y, 400);
    EXPECT_TRUE(physics->isAwake(shelf));
    // Also shows that parking the shelf between steps does not break and remake the contact, which
    // would add Ended and Began entries.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].other, ball);

    physics->setLinearVelocity(shelf, {0, -60});
    // Negative y is upwards. The call itself must bring the parked shelf back into motion, as
    // nothing else here wakes it.
    run(500);
    EXPECT_NEAR(physics->position(shelf).y, 370, 1);  // half a second at 60 units/s
    EXPECT_NEAR(physics->position(ball).y, 355, 1.5); // carried up on it
    EXPECT_TRUE(physics->isAwake(shelf));
    // With the velocity back at zero the shelf must hold its new height rather than drift on or
    // return to 400.
    physics->setLinearVelocity(shelf, {0, 0});
    run(500);
    EXPECT_NEAR(physics->position(shelf).y, 370, 1);
}

TEST_F(PhysicsTest, FramesAdvanceInFixedStepsAndAStallIsCapped) {
    // frames lists the frame times in milliseconds, fed in one by one, and steps is the total
    // expected afterwards. A step is about 8.33 ms, so 3 + 3 + 3 = 9 ms gives one step with the
    // remainder carried over. After a 5 s stall, one 60 Hz frame adds just two steps; if the
    // stall's leftover time were kept, that frame would run far more.
    struct Case {
        const char* name;
        std::vector<double> frames;
        bool started;
        uint64_t steps;
    } cases[] = {
        {"one 60 Hz frame is two steps", {FRAME_MS}, true, 2},
        {"a second of 60 Hz frames is 120 steps", std::vector<double>(60, FRAME_MS), true, 120},
        {"short frames accumulate", {3, 3, 3}, true, 1},
        {"a 5 s stall runs the cap", {5000}, true, Physics::MAX_STEPS_PER_FRAME},
        {"the rest of a stall is dropped", {5000, FRAME_MS}, true, Physics::MAX_STEPS_PER_FRAME + 2},
        {"paused: no step", {FRAME_MS, 5000}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This world is local to the case, so it is gone before the next case's frames run. The
        // fixture's own world is not started here and takes no steps.
        Physics world(Owner::none());
        world.setGravity({0, GRAVITY});
        auto r = newRect(layer, 0, 0, 10, 10);
        BodyId ball = world.addBody(r, ballDef()).id;
        // The paused case skips this call, so its frames must leave both the step count and the
        // velocity at zero.
        if (c.started) world.start();
        for (double dt : c.frames)
            rt().step(dt);
        EXPECT_EQ(world.stepCount(), c.steps);
        // Free fall gains g·h per step: the world's own clock agrees with the count.
        EXPECT_NEAR(world.linearVelocity(ball).y, GRAVITY * c.steps * Physics::STEP_SECONDS, 0.01);
    }
}

// The world's timers count its steps: at any frame size, with stalls that drop time and with a
// pause in between, each fires right after the same step, after that step's contacts, and the hook
// before each step sees the steps taken so far.
TEST_F(PhysicsTest, TimersOfTheWorldFireAtTheSameStepWhateverTheFrames) {
    // frame(k) gives the length in milliseconds of frame k. The uneven pattern repeats parts of
    // 29, 1.5, 29, 1.5, 29, 1.5, 400: tiny frames that often run no step, and a long one worth 48
    // steps of time.
    const struct {
        const char* name;
        double (*frame)(int k);
    } frames[] = {
        {"30 Hz", [](int) { return 1000.0 / 30; }},
        {"60 Hz", [](int) { return 1000.0 / 60; }},
        {"144 Hz", [](int) { return 1000.0 / 144; }},
        {"uneven, with stalls", [](int k) { return k % 7 == 6 ? 400.0
                                                   : k % 2    ? 1.5
                                                              : 29.0; }},
    };
    // Holds the log of the first frame pattern, against which the logs of the others are compared
    // entry by entry.
    std::vector<std::string> first;
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        Physics world(Owner::none());
        world.setGravity({0, GRAVITY});
        auto floor = newRect(layer, 0, 100, 10, 10);
        // The floor's top is at 95, so the ball lands with its centre at 90 after about 0.7 s,
        // between the 600 ms timer and the first one-second tick.
        BodyId floorBody = world.addBody(floor, {.fixtures = {box(200, 10)}}).id;
        auto ballObject = newRect(layer, 0, 0, 10, 10);
        world.addBody(ballObject, ballDef());
        std::vector<std::string> log;
        std::vector<uint64_t> before;
        // The hook receives the count before the step is taken, so the first call gets 0. The
        // values are checked after the loops below.
        world.beforeStep([&](uint64_t steps) { before.push_back(steps); });
        world.onCollision(floorBody, [&](const CollisionEvent& e) {
            if (e.phase == ContactPhase::Began)
                log.push_back("landed at " + std::to_string(world.stepCount()));
        });
        // Reads the step count at the moment of firing, so two logs are equal only if the same
        // things happened at the same steps.
        auto at = [&](const char* what) {
            return std::string(what) + " at " + std::to_string(world.stepCount());
        };
        // 600 ms at 120 steps a second is step 72. The inner timer asks for 0.1 ms, less than a
        // step, and so fires at the next one, 73, instead of within the same step.
        world.after(600, Owner::none(), [&] {
            log.push_back(at("600 ms"));
            // Made inside a timer: counted from this step.
            world.after(0.1, Owner::none(), [&] { log.push_back(at("0.1 ms later")); });
        });
        // The timer is tied to an object that is removed before the world starts. It would be due
        // at step 12, but a timer must not outlive its owner.
        auto gone = newRect(layer, 0, 0, 1, 1);
        world.after(100, Owner::of(gone), [&] { log.push_back("owner gone, yet fired"); });
        remove(gone);
        // k counts the firings from 1, one for every 120 steps. The callback reads clock by
        // reference, which is sound because no step runs until the assignment is done. Cancelling
        // at k == 3, step 360, means nothing is logged at 480.
        TimerId clock = world.every(1000, Owner::none(), [&](int k) {
            log.push_back(at(("second " + std::to_string(k)).c_str()));
            if (k == 3) world.cancel(clock); // inside its own callback
        });
        // A pause from inside the world's own timer: the step count stops right there.
        world.after(2000, Owner::none(), [&] {
            // 2000 ms is step 240, where the repeating timer is due for the second time as well.
            // Both must fire, and the steps still owed to the current frame must not run after the
            // pause.
            world.pause();
            log.push_back(at("paused"));
        });
        world.start();
        int k = 0;
        // The pause timer is what ends this loop. k is not reset afterwards, so the later loops
        // continue the same frame pattern.
        while (world.isRunning())
            rt().step(f.frame(k++));
        for (int i = 0; i < 30; ++i)
            rt().step(f.frame(k++)); // paused: no step, so no timer
        // Exact even for frame lengths whose steps would have gone past 240, which shows that the
        // pause took hold in the middle of a frame.
        EXPECT_EQ(world.stepCount(), 240u);
        world.start();
        while (world.stepCount() < 480)
            rt().step(f.frame(k++));
        // One hook call for each step taken and, below, the numbers 0, 1, 2 and so on without gap
        // or repeat, across stalls and the pause.
        ASSERT_EQ(before.size(), world.stepCount());
        for (size_t i = 0; i < before.size(); ++i)
            ASSERT_EQ(before[i], i);
        // A last frame may run past step 480: what came after it does not count.
        std::erase_if(log, [](const std::string& l) { return std::stoul(l.substr(l.rfind(' ') + 1)) > 480; });
        // The literal step numbers are checked on the first pattern alone; the others inherit them
        // through the comparison at the end of the loop.
        if (first.empty()) {
            first = log;
            EXPECT_EQ(std::count(log.begin(), log.end(), "600 ms at 72"), 1) << testing::PrintToString(log);
            EXPECT_EQ(std::count(log.begin(), log.end(), "0.1 ms later at 73"), 1);
            EXPECT_EQ(std::count(log.begin(), log.end(), "second 2 at 240"), 1);
            EXPECT_EQ(std::count(log.begin(), log.end(), "paused at 240"), 1);
            EXPECT_EQ(std::count(log.begin(), log.end(), "second 3 at 360"), 1);
            EXPECT_EQ(std::count(log.begin(), log.end(), "second 4 at 480"), 0); // cancelled
            EXPECT_EQ(std::count(log.begin(), log.end(), "owner gone, yet fired"), 0);
        }
        // This also covers the landing entry, so contacts have to fall on the same step and in the
        // same order relative to the timers.
        EXPECT_EQ(log, first);
    }
}

TEST_F(PhysicsTest, PivotMotorTurnsClockwiseOnScreenForPositiveSpeedAndStopsAtItsLimit) {
    // Angles are in degrees and speed in degrees per second. lower and upper are relative to the
    // arm's rotation when the joint is made, so a start of 30 stopped at -30 leaves the drawn arm
    // level at 0.
    struct Case {
        const char* name;
        float startRotation, speed, lower, upper;
        float jointAngle;   // where it stops
        bool tipBelowPivot; // tip of an arm pointing right from the pivot
    } cases[] = {
        {"positive: clockwise to the upper limit", 0, 700, -30, 45, 45, true},
        {"negative: anticlockwise to the lower limit", 0, -700, -30, 45, -30, false},
        {"limits count from the start rotation (a left flipper raised)", 30, -700, -30, 0, -30, false},
        {"a left flipper at rest is held at its start", 30, 350, -30, 0, 0, true},
    };
    // Without gravity the motor is the one thing that turns the arm, so where it stops depends on
    // the motor and the limits.
    physics->setGravity({0, 0});
    physics->start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec2 pivot{160, 300};
        BodyId anchor = body(pivot.x, pivot.y, {.fixtures = {{.vertices = {{-4, -4}, {4, 4}, {-4, 4}}}}});
        float rad = c.startRotation * 3.14159265f / 180;
        // The arm is 60 long and its centre is placed 30 from the pivot along the start rotation,
        // which puts its near end on the pivot. At 30 degrees the centre is at about (186, 315).
        BodyId arm = body(pivot.x + 30 * std::cos(rad), pivot.y + 30 * std::sin(rad),
                          {.type = BodyType::Dynamic, .fixtures = {box(60, 8)}}, c.startRotation);
        Added<JointId> joint = physics->addPivotJoint(anchor, arm, pivot,
                                                      {.enableMotor = true,
                                                       .motorSpeed = c.speed,
                                                       .maxMotorTorque = 500,
                                                       .enableLimit = true,
                                                       .lowerAngle = c.lower,
                                                       .upperAngle = c.upper});
        ASSERT_TRUE(joint.ok()) << joint.error;
        // At 700 degrees/s the widest swing, 45 degrees, takes under 0.07 s. The rest of the
        // second shows that the limit holds against a motor that keeps pushing.
        run(1000);
        EXPECT_NEAR(physics->jointAngle(joint.id), c.jointAngle, 1.0);
        // The object carries the absolute rotation, the joint the turn since it was made: 30 and
        // -30 add up to 0 for the raised flipper.
        EXPECT_NEAR(objectOf(arm)->rotation, c.startRotation + c.jointAngle, 1.0);
        // What the player sees: the drawn arm's tip, through the display transform.
        Vec2 tip = objectOf(arm)->worldTransform().apply({30, 0});
        // y grows downwards, so a larger y is lower on screen. The margin of 1 keeps the level
        // arm, whose tip is at about 300, from counting as below the pivot; at 45 degrees the tip
        // is at about 342.
        EXPECT_EQ(tip.y > pivot.y + 1, c.tipBelowPivot) << "tip y " << tip.y;
        // Both go before the next case, which builds its bodies at the same spot in the same
        // running world.
        physics->removeBody(anchor);
        physics->removeBody(arm);
    }
}

TEST_F(PhysicsTest, ContactsArriveAfterTheStepOncePerBodyPair) {
    // The ball touches this sensor with its centre between about 185 and 215, and so leaves it
    // long before it reaches the floor.
    BodyId sensor = body(160, 200, {.fixtures = {sensorBox(100, 20)}, .tag = 1});
    // Two fixtures meeting under the ball: touching both is still one contact with the floor.
    BodyId floor = body(160, 400, {.fixtures = {box(50, 20, -25, 0), box(50, 20, 25, 0)}, .tag = 2});
    BodyId ball = body(160, 100, ballDef());
    std::vector<Logged> ballLog, sensorLog;
    bool addedInHandler = false;
    // Written out instead of using logInto because it also changes the world from inside the
    // handler, and does so once, on the first report.
    physics->onCollision(ball, [&](const CollisionEvent& e) {
        ballLog.push_back({e.phase, e.self, e.other, e.selfObject, e.otherObject, e.otherTag});
        if (!addedInHandler) { // the engine refuses (asserts) to create bodies inside its step
            addedInHandler = true;
            // Placed far from the ball's path and removed again at once, so that it adds no
            // contact to the logs.
            BodyId extra = physics->addBody(newRect(layer, 10, 10, 4, 4), {.fixtures = {box(4, 4)}}).id;
            EXPECT_TRUE(extra);
            physics->removeBody(extra);
        }
    });
    logInto(sensor, sensorLog);
    physics->start();
    run(2000);

    struct Expect {
        ContactPhase phase;
        BodyId other;
        int tag;
    };
    // The order matters as well as the content: the sensor's end comes before the floor's begin,
    // and the two floor fixtures give one entry between them.
    const Expect expected[] = {
        {ContactPhase::Began, sensor, 1}, {ContactPhase::Ended, sensor, 1}, {ContactPhase::Began, floor, 2}};
    ASSERT_EQ(ballLog.size(), std::size(expected));
    for (size_t i = 0; i < ballLog.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ballLog[i].phase, expected[i].phase);
        EXPECT_EQ(ballLog[i].self, ball);
        EXPECT_EQ(ballLog[i].other, expected[i].other);
        EXPECT_EQ(ballLog[i].otherTag, expected[i].tag);
        EXPECT_EQ(ballLog[i].selfObject, physics->object(ball));
        EXPECT_EQ(ballLog[i].otherObject, physics->object(expected[i].other));
    }
    ASSERT_EQ(sensorLog.size(), 2u); // the other side hears the same contacts
    EXPECT_EQ(sensorLog[0].self, sensor);
    EXPECT_EQ(sensorLog[0].other, ball);
    EXPECT_EQ(sensorLog[1].phase, ContactPhase::Ended);

    // From 300 the ball falls less than half a unit in 50 ms, so it cannot reach the floor again
    // and add a fifth entry. The two fixtures must also give a single Ended.
    physics->setPosition(ball, {160, 300}); // lifted off both floor fixtures at once
    run(50);
    ASSERT_EQ(ballLog.size(), 4u);
    EXPECT_EQ(ballLog[3].phase, ContactPhase::Ended);
    EXPECT_EQ(ballLog[3].other, floor);
}

// A ball that starts inside two sensors touches both in one step; whoever takes it out of play
// on the first report, nothing is reported about it again.
TEST_F(PhysicsTest, ABallTakenOutInAHandlerIsNeverReportedAgain) {
    // The ways to take the ball out while its contacts are being reported, the last of which
    // destroys the world that is calling the handler.
    enum class Taker { BallItself, Sensor, BallObjectRemoved, WholeWorld };
    struct Case {
        const char* name;
        Taker taker;
    } cases[] = {
        {"the ball removes its own body", Taker::BallItself},
        {"the sensor removes the ball", Taker::Sensor},
        {"the ball's picture is removed", Taker::BallObjectRemoved},
        {"the world is destroyed", Taker::WholeWorld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        physics = std::make_unique<Physics>(Owner::none());
        BodyId s1 = body(160, 200, {.fixtures = {sensorBox(40, 40)}});
        BodyId s2 = body(160, 200, {.fixtures = {sensorBox(40, 40)}});
        BodyId ball = body(160, 200, ballDef());
        bool taken = false;
        int reportsAfter = 0, reports = 0;
        BodyId firstSensor;
        // One handler serves all three bodies and works on shared counters through references, so
        // a report to any side after the removal is caught.
        auto handler = [&](const CollisionEvent& e) {
            ++reports;
            if (taken) {
                ++reportsAfter;
                return;
            }
            // The ball may be on either side of the event, depending on whose handler was called.
            BodyId sensorHit = e.self == ball ? e.other : e.self;
            firstSensor = sensorHit;
            // Picks the side that acts in this case. A report to the other side is counted and
            // passed over, which is why two reports can be correct.
            bool mine = c.taker == Taker::Sensor ? e.self != ball : e.self == ball;
            if (!mine) return;
            // Set before the removal, so that a report sent from within the removal itself already
            // counts as one too many.
            taken = true;
            switch (c.taker) {
            case Taker::BallItself:
            case Taker::Sensor:
                physics->removeBody(ball);
                break;
            case Taker::BallObjectRemoved:
                remove(Handle<DisplayObject>(physics->object(ball)));
                break;
            case Taker::WholeWorld:
                // The world goes while it is still delivering this event, so nothing after this
                // line may use the event or the world. The checks below are skipped for the same
                // reason.
                physics.reset();
                break;
            }
        };
        for (BodyId id : {s1, s2, ball})
            physics->onCollision(id, handler);
        physics->start();
        run(500);
        EXPECT_TRUE(taken);
        EXPECT_EQ(reportsAfter, 0);
        EXPECT_LE(reports, 2); // the first contact, to at most its two sides
        if (physics) {
            EXPECT_FALSE(physics->alive(ball));
            // The two sensors remain, so the removal took the ball and nothing more.
            EXPECT_EQ(physics->bodyCount(), 2u);
            EXPECT_TRUE(firstSensor == s1 || firstSensor == s2);
        }
    }
}

TEST_F(PhysicsTest, BodiesAndJointsGoWithWhatRemovesThem) {
    enum class How { ObjectRemoved, BodyRemoved, JointRemovedTwice, Clear };
    struct Case {
        const char* name;
        How how;
        size_t bodiesLeft;
    } cases[] = {
        {"removing the arm's object removes its body and joint", How::ObjectRemoved, 1},
        {"removing the arm's body removes its joint", How::BodyRemoved, 1},
        {"removing a joint twice is harmless", How::JointRemovedTwice, 2},
        {"clear removes everything", How::Clear, 0},
    };
    physics->start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The world is shared by the cases, so what the previous one left behind is cleared for
        // the counts to start from zero.
        physics->clear();
        BodyId anchor = body(100, 100, {.fixtures = {box(8, 8)}});
        BodyId arm = body(130, 100, {.type = BodyType::Dynamic, .fixtures = {box(60, 8)}});
        JointId joint = physics
                            ->addPivotJoint(anchor, arm, {100, 100},
                                            {.enableMotor = true, .motorSpeed = 100, .maxMotorTorque = 50})
                            .id;
        ASSERT_EQ(physics->jointCount(), 1u);
        switch (c.how) {
        case How::ObjectRemoved:
            remove(Handle<DisplayObject>(physics->object(arm)));
            break;
        case How::BodyRemoved:
            physics->removeBody(arm);
            break;
        case How::JointRemovedTwice:
            physics->removeJoint(joint);
            // The second call passes an id whose joint is already gone; it must not disturb the
            // two bodies that are left.
            physics->removeJoint(joint);
            break;
        case How::Clear:
            physics->clear();
            break;
        }
        run(50);
        EXPECT_EQ(physics->bodyCount(), c.bodiesLeft);
        EXPECT_EQ(physics->jointCount(), 0u);
        EXPECT_FALSE(physics->alive(joint));
        // An id kept after its joint is gone must be recognised as dead and the call refused,
        // whichever way the joint went.
        EXPECT_FALSE(physics->setMotorSpeed(joint, 10));
        // The arm outlives just the case that removes the joint by itself.
        EXPECT_EQ(physics->alive(arm), c.how == How::JointRemovedTwice);
    }
}

TEST_F(PhysicsTest, AWorldWhoseOwnerIsGoneStopsAndGoesCleanly) {
    auto stage = newGroup(layer);
    auto world = std::make_unique<Physics>(Owner::of(stage));
    world->setGravity({0, GRAVITY});
    // The picture is a child of the owner, so one removal takes away both the world's owner and
    // the object of its body.
    auto ballPicture = newRect(stage, 160, 100, 10, 10);
    BodyId ball = world->addBody(ballPicture, ballDef()).id;
    world->start();
    run(100);
    uint64_t steps = world->stepCount();
    // Shows that the world was running before; otherwise an unchanged count after the removal
    // would prove nothing.
    EXPECT_GT(steps, 0u);
    remove(stage); // the scene's view goes, and with it the owner and the ball's picture
    run(100);
    EXPECT_EQ(world->stepCount(), steps);
    world.reset(); // its bodies and their handlers go; nothing refers back (AddressSanitizer run)
    run(100);
    EXPECT_FALSE(ballPicture);
    (void)ball;
}

// A bullet ball at 900 units/s into a thin wall and into a flipper swinging at it, from seeded
// starting points: it never ends a step on the far side.
TEST_F(PhysicsTest, AFastBulletBallNeverCrossesAWallOrASwingingFlipper) {
    enum class Target { ThinWall, KinematicWall, SwingingFlipper };
    struct Case {
        const char* name;
        Target target;
        int trials;
    } cases[] = {
        {"static wall 2 units thick", Target::ThinWall, 200},
        {"kinematic wall 2 units thick, at rest", Target::KinematicWall, 200},
        {"flipper 6 units thick swinging at 700 degrees/s", Target::SwingingFlipper, 300},
    };
    // The fixed seed makes the starting points the same in every run, so a failing trial can be
    // repeated.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> unit(0, 1);
    constexpr float HALF_LENGTH = 35, HALF_THICKNESS = 3;
    const Vec2 pivot{120, 300};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int crossings = 0;
        for (int trial = 0; trial < c.trials; ++trial) {
            auto scene = newGroup(layer);
            // Owned by the trial's group, so removing that group at the end of the trial stops the
            // world too.
            Physics world(Owner::of(scene));
            Handle<DisplayObject> target;
            if (c.target != Target::SwingingFlipper) {
                target = newRect(scene, 160, 300, 120, 2);
                world.addBody(target,
                              {.type = c.target == Target::ThinWall ? BodyType::Static : BodyType::Kinematic,
                               .fixtures = {box(120, 2)}});
            } else {
                auto anchor = newRect(scene, pivot.x, pivot.y, 4, 4);
                BodyId a = world.addBody(anchor, {.fixtures = {box(4, 4)}}).id;
                // The flipper starts 40 degrees below level, and its limits of -80 to 0 let it
                // swing up to 40 degrees above. At 700 degrees/s that takes about 0.11 s.
                const float rest = 40;
                target = newRect(scene, pivot.x + HALF_LENGTH * std::cos(rest * 3.14159265f / 180),
                                 pivot.y + HALF_LENGTH * std::sin(rest * 3.14159265f / 180), 70, 6);
                target->rotation = rest;
                BodyId f = world
                               .addBody(target, {.type = BodyType::Dynamic,
                                                 .fixtures = {box(2 * HALF_LENGTH, 2 * HALF_THICKNESS)}})
                               .id;
                world.addPivotJoint(a, f, pivot,
                                    {.enableMotor = true,
                                     .motorSpeed = -700,
                                     .maxMotorTorque = 500,
                                     .enableLimit = true,
                                     .lowerAngle = -80,
                                     .upperAngle = 0});
            }
            // Aimed at the middle of the target, arriving at a random moment of the swing.
            float along =
                c.target != Target::SwingingFlipper ? 130 + 60 * unit(rng) : pivot.x + 15 + 40 * unit(rng);
            // The ball starts this far above y = 290. At 900 units/s the range of 15 to 115 gives
            // arrival times of roughly 0.02 to 0.13 s, which spreads the hits over the whole
            // swing.
            float height = 15 + 100 * unit(rng);
            // In radians, up to 0.3 either way from straight down, about 17 degrees.
            float angle = (unit(rng) - 0.5f) * 0.6f;
            // The start is moved back along the flight line: after falling by height, the ball
            // would be at x = along.
            auto ballPicture = newRect(scene, along - height * std::tan(angle), 290 - height, 10, 10);
            BodyId ball = world.addBody(ballPicture, ballDef()).id;
            // The components keep the speed at 900 whatever the angle. That is 7.5 units a step,
            // more than the 2 of the wall or the 6 of the flipper, so a ball checked only at the
            // ends of its steps could pass through.
            world.setLinearVelocity(ball, {900 * std::sin(angle), 900 * std::cos(angle)});
            world.start();

            // The ball starts above the target, where its local y is negative.
            float lastSide = -1;
            bool crossed = false;
            // 40 steps are a third of a second, enough for the longest approach and the full
            // swing.
            for (int step = 0; step < 40 && !crossed; ++step) {
                rt().step(1000 * Physics::STEP_SECONDS); // one physics step per frame
                // In the target's own frame the sign of y tells the side even while the flipper
                // turns, which screen coordinates would not.
                Vec2 local = target->toLocal({ballPicture->x, ballPicture->y});
                float side = local.y < 0 ? -1.f : 1.f;
                crossed = side != lastSide && std::fabs(local.x) < HALF_LENGTH; // not round the tip
                lastSide = side;
            }
            crossings += crossed;
            // Clears the pictures away so that 700 trials do not pile up on the layer.
            remove(scene);
            rt().settle();
        }
        EXPECT_EQ(crossings, 0);
    }
}

TEST_F(PhysicsTest, BadShapesAndSettingsAreRefusedWithAReason) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto poly = [](std::vector<Vec2> vs) { return FixtureDef{.vertices = std::move(vs)}; };
    // error is a part of the expected message. Both windings must be accepted. In the concave case
    // the vertex (0, 0) dents the right side of a square, and the three points on a line enclose
    // no area.
    struct Case {
        const char* name;
        FixtureDef fixture;
        const char* error; // "" when accepted
    } cases[] = {
        {"clockwise square", poly({{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}), ""},
        {"anticlockwise square", poly({{-5, -5}, {-5, 5}, {5, 5}, {5, -5}}), ""},
        {"a point on an edge", poly({{-5, -5}, {0, -5}, {5, -5}, {5, 5}, {-5, 5}}), ""},
        {"eight vertices", poly({{0, -10}, {7, -7}, {10, 0}, {7, 7}, {0, 10}, {-7, 7}, {-10, 0}, {-7, -7}}),
         ""},
        {"a sliver of the flipper data", poly({{-18.5f, -6.5f}, {-21, -3}, {-20, -5}}), ""},
        {"concave", poly({{-5, -5}, {5, -5}, {0, 0}, {5, 5}, {-5, 5}}), "not convex"},
        {"a star", poly({{0, -10}, {6, 8}, {-9.5f, -3}, {9.5f, -3}, {-6, 8}}), "crosses itself"},
        {"nine vertices",
         poly({{0, -10}, {6, -8}, {10, -2}, {9, 5}, {4, 9}, {-3, 10}, {-8, 6}, {-10, 0}, {-7, -7}}),
         "3 to 8 vertices"},
        {"two vertices", poly({{0, 0}, {5, 5}}), "3 to 8 vertices"},
        {"all on a line", poly({{0, 0}, {5, 0}, {10, 0}}), "no area"},
        {"a repeated vertex", poly({{0, 0}, {5, 0}, {5, 0}, {0, 5}}), "coincide"},
        {"a NaN vertex", poly({{0, 0}, {5, nan}, {0, 5}}), "finite"},
        {"negative density", {.density = -1, .radius = 5}, "density"},
        {"NaN friction", {.friction = nan, .radius = 5}, "friction"},
        {"no radius and no vertices", {}, "radius"},
        {"polygon and circle", {.vertices = {{0, 0}, {5, 0}, {0, 5}}, .radius = 3}, "not both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = physics->bodyCount();
        // The case's fixture comes second, after a good box. The error must therefore name fixture
        // 2, counting from 1, and one bad fixture must refuse the whole body. The count is taken
        // anew for each case because accepted bodies stay in the world.
        Added<BodyId> made = physics->addBody(
            newRect(layer, 50, 50, 10, 10), {.type = BodyType::Dynamic, .fixtures = {box(4, 4), c.fixture}});
        if (*c.error == 0) {
            EXPECT_TRUE(made.ok()) << made.error;
            EXPECT_GT(physics->mass(made.id), 0);
            continue;
        }
        EXPECT_FALSE(made.ok());
        EXPECT_NE(made.error.find("fixture 2"), std::string::npos) << made.error;
        EXPECT_NE(made.error.find(c.error), std::string::npos) << made.error;
        EXPECT_EQ(physics->bodyCount(), before);
    }

    // The object is checked as well as the shapes: one already removed, or one at a NaN position,
    // cannot carry a body.
    auto gone = newRect(layer, 0, 0, 1, 1);
    remove(gone);
    EXPECT_FALSE(physics->addBody(gone, {.fixtures = {box(4, 4)}}).ok());
    auto lost = newRect(layer, nan, 0, 1, 1);
    EXPECT_FALSE(physics->addBody(lost, {.fixtures = {box(4, 4)}}).ok());
    EXPECT_FALSE(
        physics->addBody(newRect(layer, 0, 0, 1, 1), {.fixtures = {box(4, 4)}, .linearDamping = -1}).ok());
}

// A refused body leaves a hole in the table that nobody sees: the first of each kind (tag, and
// picture for an image) is told on standard error, and only the first, however many worlds the
// run builds.
TEST_F(PhysicsTest, TheFirstRefusedBodyOfEachKindIsToldOnce) {
    static int nextTag = 90000; // kinds of their own, should the suite run twice in one process
    // Yields 90010 on the first run and 90020 on the next. The step of 10 leaves room for tag + 1,
    // used below as a kind of its own.
    const int tag = nextTag += 10;
    const FixtureDef concave{.vertices = {{-5, -5}, {5, -5}, {0, 0}, {5, 5}, {-5, 5}}};
    auto refuse = [&](Physics& world, Handle<DisplayObject> on, int t) {
        EXPECT_FALSE(world.addBody(on, {.fixtures = {concave}, .tag = t}).ok());
    };
    auto picture = [&](const char* path) {
        auto img = newImage(layer, path);
        img->setPosition(50, 50);
        return img;
    };
    testing::internal::CaptureStderr();
    // The first refusal of this tag without a picture is told; the next line repeats that kind and
    // must be silent, and so must the accepted body after it.
    refuse(*physics, newRect(layer, 50, 50, 10, 10), tag);
    refuse(*physics, newRect(layer, 60, 50, 10, 10), tag);
    EXPECT_TRUE(physics->addBody(newRect(layer, 70, 50, 10, 10), {.fixtures = {box(4, 4)}, .tag = tag}).ok());
    {
        Physics nextStage(Owner::none());
        // A second world stays silent about a kind the first has told, so the record of what was
        // told cannot belong to one world.
        refuse(nextStage, newRect(layer, 50, 50, 10, 10), tag);
    }
    // The same tag with an image path is a new kind and is told once. With tag + 1 below, that
    // makes three messages from six refusals.
    refuse(*physics, picture("assets/game/refused.png"), tag);
    refuse(*physics, picture("assets/game/refused.png"), tag);
    refuse(*physics, newRect(layer, 50, 50, 10, 10), tag + 1);
    const std::string out = testing::internal::GetCapturedStderr();

    std::vector<std::string> told;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("physics refused") != std::string::npos) told.push_back(line);
    ASSERT_EQ(told.size(), 3u) << out;
    const std::string first = "tag " + std::to_string(tag);
    // The colon directly after the tag shows that no picture is named, unlike the second message.
    EXPECT_NE(told[0].find(first + ":"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("fixture 1: the polygon is not convex"), std::string::npos) << told[0];
    EXPECT_NE(told[1].find(first + " for assets/game/refused.png:"), std::string::npos) << told[1];
    EXPECT_NE(told[2].find("tag " + std::to_string(tag + 1) + ":"), std::string::npos) << told[2];
}

TEST_F(PhysicsTest, BadJointsAndMovesAreRefusedAndLeaveTheWorldAsItWas) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    BodyId a = body(100, 100, {.fixtures = {box(8, 8)}});
    BodyId b = body(130, 100, {.type = BodyType::Dynamic, .fixtures = {box(60, 8)}});
    BodyId removed = body(200, 100, {.type = BodyType::Dynamic, .fixtures = {box(8, 8)}});
    // Leaves an id that was once valid, to be used for a joint and a move below.
    physics->removeBody(removed);
    struct Case {
        const char* name;
        BodyId a, b;
        Vec2 anchor;
        PivotJointDef def;
    } cases[] = {
        {"one body twice", b, b, {100, 100}, {}},
        {"a removed body", a, removed, {100, 100}, {}},
        {"NaN anchor", a, b, {nan, 100}, {}},
        {"NaN speed", a, b, {100, 100}, {.enableMotor = true, .motorSpeed = nan}},
        {"negative torque", a, b, {100, 100}, {.maxMotorTorque = -1}},
        {"lower above upper", a, b, {100, 100}, {.enableLimit = true, .lowerAngle = 10, .upperAngle = -10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Added<JointId> j = physics->addPivotJoint(c.a, c.b, c.anchor, c.def);
        EXPECT_FALSE(j.ok());
        EXPECT_FALSE(j.error.empty());
    }
    // None of the refusals may leave a half-made joint behind.
    EXPECT_EQ(physics->jointCount(), 0u);

    EXPECT_FALSE(physics->setPosition(b, {nan, 0}));
    EXPECT_FALSE(physics->setRotation(b, nan));
    EXPECT_FALSE(physics->setLinearVelocity(b, {0, nan}));
    EXPECT_FALSE(physics->applyLinearImpulse(b, {nan, 0}));
    EXPECT_FALSE(physics->setGravity({nan, 0}));
    EXPECT_FALSE(physics->setPosition(removed, {0, 0}));
    // The refused moves must not have been applied even in part: x is still where the body was
    // made, and gravity keeps its value.
    EXPECT_FLOAT_EQ(physics->position(b).x, 130);
    EXPECT_FLOAT_EQ(physics->gravity().y, GRAVITY);
    physics->start();
    run(100);
    // Running the world afterwards would spread a NaN that had slipped into the velocity or the
    // gravity to the position, where this catches it.
    EXPECT_TRUE(std::isfinite(physics->position(b).y));
}
