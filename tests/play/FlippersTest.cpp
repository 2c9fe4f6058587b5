// Flippers, their pivots and joints, and the touch zones.
#include "play/TableFixture.h"

#include <cmath>
#include <functional>

using namespace platform;
using namespace play;
using testing_support::TableTest;

namespace {

// Two different numbers, so that both fingers can be down at once and each release is matched to
// its own press.
constexpr int LEFT_TOUCH = 1, RIGHT_TOUCH = 2;

// Where a finger on each half lands: well inside the zone, below the top sixth.
Vec2 leftHalf() {
    return {80, 420};
}
Vec2 rightHalf() {
    return {240, 420};
}

// The angles a flipper has at its two stops. The table below is indexed by flipper number, so its
// rows must stay in the order of the constants. Lower flippers swing 30 degrees, upper ones 45:
// from 30 to -15 on the left.
struct Angles {
    int flipper;
    float rest, raised;
};
// World rotation, degrees clockwise: the upper pair rises 15 beyond the horizontal.
const Angles ANGLES[] = {
    {LOWER_LEFT, 30, 0}, {LOWER_RIGHT, -30, 0}, {UPPER_LEFT, 30, -15}, {UPPER_RIGHT, -30, 15}};

} // namespace

class FlipperControls : public TableTest {
  protected:
    // A flipper held by its motor need not stop at the exact angle, hence the margin of 1.5
    // degrees. The stops are at least 30 apart, so raised() and atRest() cannot both be true.
    bool raised(int i) const { return std::fabs(rotationOf(i) - ANGLES[i].raised) < 1.5f; }
    bool atRest(int i) const { return std::fabs(rotationOf(i) - ANGLES[i].rest) < 1.5f; }
};

// Positions are offsets from the table's centre. The upper pairs move from stage to stage, but the
// picture keeps its distance from the pivot: (15, 13) for the lower left, (-15, 13) for the lower
// right, (10, 10) and (-11, 10) for the upper two.
TEST_F(FlipperControls, StandOnTheirPivotsAtEachStagesPlaces) {
    struct Case {
        int stage, flipper;
        Vec2 pivot, image;
    } cases[] = {
        {1, LOWER_LEFT, {-50, 116}, {-35, 129}}, {2, LOWER_RIGHT, {52, 116}, {37, 129}},
        {1, UPPER_LEFT, {-76, -10}, {-66, 0}},   {1, UPPER_RIGHT, {76, -12}, {65, -2}},
        {2, UPPER_LEFT, {-81, -38}, {-71, -28}}, {2, UPPER_RIGHT, {80, -42}, {69, -32}},
        {3, UPPER_LEFT, {-74, -45}, {-64, -35}}, {3, UPPER_RIGHT, {74, -44}, {63, -34}},
        {3, LOWER_LEFT, {-50, 116}, {-35, 129}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << " flipper " << c.flipper);
        // The rig is made without build(), so the world has not started and the angles can be
        // compared exactly.
        rig = std::make_unique<testing_support::StageRig>(c.stage);
        const Pivot& p = rig->flippers.pivot(c.flipper);
        EXPECT_FLOAT_EQ(p.object->x, at(c.pivot.x, c.pivot.y).x);
        EXPECT_FLOAT_EQ(p.object->y, at(c.pivot.x, c.pivot.y).y);
        EXPECT_FALSE(p.object->isVisible);
        const Flipper& f = rig->flippers.flipper(c.flipper);
        EXPECT_FLOAT_EQ(f.image->x, at(c.image.x, c.image.y).x);
        EXPECT_FLOAT_EQ(f.image->y, at(c.image.x, c.image.y).y);
        EXPECT_FLOAT_EQ(rotationOf(c.flipper), ANGLES[c.flipper].rest);
        EXPECT_EQ(f.image->path, std::string("assets/game/") + flipperPlacement(c.flipper).name + ".png");
        EXPECT_FLOAT_EQ(f.image->xScale, 0.5f);
    }
    // Counted on the rig of the last case: one joint for each flipper.
    EXPECT_EQ(rig->physics->jointCount(), 4u);
}

// The pictures draw each flipper's pivot cap at pivotInPicture: it must stay on the joint at rest
// and raised, or the flipper would look as if it turned about another point.
TEST_F(FlipperControls, PivotOfThePictureStaysOnTheJoint) {
    build(2);
    auto check = [&](const char* when) {
        for (int i = 0; i < 4; ++i) {
            const Flipper& f = rig->flippers.flipper(i);
            const Pivot& p = rig->flippers.pivot(i);
            const Vec2 local = pivotInPicture(i);
            // Degrees clockwise become radians. With y pointing down, the usual rotation formula
            // below turns clockwise for a positive angle, so no sign has to change.
            const double a = rotationOf(i) * M_PI / 180;
            // The picture's centre plus the turned local point gives the cap's place on the table.
            // For the lower right flipper at rest the picture is at (-15, 13) from the pivot, so
            // the turned point has to come to about (15, -13).
            const double x = f.image->x + local.x * std::cos(a) - local.y * std::sin(a);
            const double y = f.image->y + local.x * std::sin(a) + local.y * std::cos(a);
            EXPECT_NEAR(x, p.object->x, 0.3) << when << " flipper " << i;
            EXPECT_NEAR(y, p.object->y, 0.3) << when << " flipper " << i;
        }
    };
    run(300);
    check("at rest");
    // Both sides are raised, since a pivot point that is off can look right at one angle and drift
    // at another.
    rig->flippers.flipLeftFlipper();
    rig->flippers.flipRightFlipper();
    run(300);
    check("raised");
}

// The motors are told to raise the flipper, but without a started world no step is taken and the
// command has no visible effect, however much time passes.
TEST_F(FlipperControls, NothingMovesBeforeTheWorldStarts) {
    rig = std::make_unique<testing_support::StageRig>(1);
    rig->flippers.flipLeftFlipper();
    run(500);
    EXPECT_FLOAT_EQ(rotationOf(LOWER_LEFT), 30);
    EXPECT_EQ(rig->physics->stepCount(), 0u);
}

// Both the direction and the end points are checked. A motor with the wrong sign would press the
// flipper against its rest stop, which the check after a single frame shows.
TEST_F(FlipperControls, SwingBetweenRestAndRaisedInTheirOwnDirection) {
    build(1);
    run(300);
    for (const Angles& a : ANGLES)
        EXPECT_NEAR(rotationOf(a.flipper), a.rest, 1.5) << a.flipper;
    rig->flippers.flipLeftFlipper();
    rig->flippers.flipRightFlipper();
    // One frame only: far enough to see which way each flipper sets off, before it reaches its
    // stop.
    rt().step(1000.0 / 60);
    // Left flippers turn anticlockwise (negative speed), right ones clockwise.
    EXPECT_LT(rotationOf(LOWER_LEFT), 30 - 0.1);
    EXPECT_LT(rotationOf(UPPER_LEFT), 30 - 0.1);
    EXPECT_GT(rotationOf(LOWER_RIGHT), -30 + 0.1);
    EXPECT_GT(rotationOf(UPPER_RIGHT), -30 + 0.1);
    run(300);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(raised(i)) << i << " at " << rotationOf(i);
    rig->flippers.lowerLeftFlipper();
    rig->flippers.lowerRightFlipper();
    run(400);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(atRest(i)) << i << " at " << rotationOf(i);
}

// The halves work independently. The second finger must not disturb the pair already up, and
// letting go of the first must lower only its own pair.
TEST_F(FlipperControls, EachHalfOfTheScreenRaisesItsOwnPair) {
    build(1);
    run(300);
    rt().touch(Phase::Began, LEFT_TOUCH, leftHalf());
    run(300);
    EXPECT_TRUE(raised(LOWER_LEFT) && raised(UPPER_LEFT));
    EXPECT_TRUE(atRest(LOWER_RIGHT) && atRest(UPPER_RIGHT));
    EXPECT_EQ(effectCount(0), 1);

    rt().touch(Phase::Began, RIGHT_TOUCH, rightHalf());
    run(300);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(raised(i)) << i;
    EXPECT_EQ(effectCount(0), 2);

    rt().touch(Phase::Ended, LEFT_TOUCH, leftHalf());
    run(400);
    EXPECT_TRUE(atRest(LOWER_LEFT) && atRest(UPPER_LEFT));
    EXPECT_TRUE(raised(LOWER_RIGHT) && raised(UPPER_RIGHT));
    // Sounds belong to the press: two fingers down gave two, and letting go adds none.
    EXPECT_EQ(effectCount(0), 2);
}

// A touch has to pass two tests, play running and a place inside the zone. A refused one neither
// moves a flipper nor makes a sound.
TEST_F(FlipperControls, TouchesCountOnlyWhilePlayingAndBelowTheTopSixth) {
    const app::AppData& a = app::appData();
    // With yCo at half the height, a third of the height above it leaves 1/2 - 1/3 = 1/6 at the
    // top. For a height of 570 that is 285 - 190 = 95.
    const float zoneTop = float(a.yCo - a.sHeight / 3);
    struct Case {
        const char* what;
        bool playing;
        Vec2 where;
        bool raises;
    } cases[] = {
        {"during play", true, leftHalf(), true},
        {"before or after play", false, leftHalf(), false},
        {"in the top sixth", true, {80, zoneTop - 2}, false},
        {"just below the top sixth", true, {80, zoneTop + 2}, true},
        {"at the bottom edge", true, {80, float(a.sHeight) - 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(1);
        run(300);
        // Set after build(), so the case's own value is the one in force when the finger comes
        // down.
        rig->ops.setPlaying(c.playing);
        rt().touch(Phase::Began, LEFT_TOUCH, c.where);
        run(300);
        EXPECT_EQ(raised(LOWER_LEFT), c.raises);
        EXPECT_EQ(effectCount(0), c.raises ? 1 : 0);
        // The finger is lifted so that the next case can begin a new touch under the same number.
        rt().touch(Phase::Ended, LEFT_TOUCH, c.where);
        run(50);
    }
}

// Each operation and each finger sets exactly its own pair's two motors, to the tuning's speed
// with the sign that raises or lowers that side; the other pair keeps whatever it had.
TEST_F(FlipperControls, EachPairsMotorsTakeTheRaiseAndLowerSpeedsDirectly) {
    app::appData().flipperFlipSpeed = 640; // not the defaults: the speeds must come from the tuning
    app::appData().flipperLowerSpeed = 310;
    // Equal to none of the speeds in the table, so a motor that was driven by mistake cannot pass
    // for one left alone.
    constexpr float UNTOUCHED = 123;
    // Null while the table is written. The lambdas hold a reference to this variable, so it only
    // has to be set before the first of them runs, after build().
    Flippers* f = nullptr;
    // The order of the rows matters for the fingers: each release needs the press in the row
    // before it. Raising is negative on the left and positive on the right, and lowering has the
    // opposite sign.
    struct Case {
        const char* what;
        std::function<void()> act;
        bool right;  // the pair that must change
        float speed; // of both its joints
    } cases[] = {
        {"flipLeftFlipper", [&] { f->flipLeftFlipper(); }, false, -640},
        {"lowerLeftFlipper", [&] { f->lowerLeftFlipper(); }, false, 310},
        {"flipRightFlipper", [&] { f->flipRightFlipper(); }, true, 640},
        {"lowerRightFlipper", [&] { f->lowerRightFlipper(); }, true, -310},
        {"left finger down", [&] { rt().touch(Phase::Began, LEFT_TOUCH, leftHalf()); }, false, -640},
        {"left finger up", [&] { rt().touch(Phase::Ended, LEFT_TOUCH, leftHalf()); }, false, 310},
        {"right finger down", [&] { rt().touch(Phase::Began, RIGHT_TOUCH, rightHalf()); }, true, 640},
        {"right finger up", [&] { rt().touch(Phase::Ended, RIGHT_TOUCH, rightHalf()); }, true, -310},
    };
    build(1);
    f = &rig->flippers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All four motors are overwritten before each case. Otherwise the -640 left by one row
        // could satisfy a later row that did nothing.
        for (int i = 0; i < 4; ++i)
            rig->physics->setMotorSpeed(f->joint(i), UNTOUCHED);
        // No time runs between the act and the checks, so the speeds must be set within the call
        // itself.
        c.act();
        const int mine[2] = {c.right ? LOWER_RIGHT : LOWER_LEFT, c.right ? UPPER_RIGHT : UPPER_LEFT};
        const int others[2] = {c.right ? LOWER_LEFT : LOWER_RIGHT, c.right ? UPPER_LEFT : UPPER_RIGHT};
        for (int i : mine)
            EXPECT_FLOAT_EQ(rig->physics->motorSpeed(f->joint(i)), c.speed) << "flipper " << i;
        for (int i : others)
            EXPECT_FLOAT_EQ(rig->physics->motorSpeed(f->joint(i)), UNTOUCHED) << "flipper " << i;
    }
}

// Once play is over the release is ignored, so the motors keep the raising speed they had. The 500
// ms are more than the 400 in which a released pair comes down in the other tests.
TEST_F(FlipperControls, APairHeldWhenPlayEndsStaysUp) {
    build(1);
    run(300);
    rt().touch(Phase::Began, RIGHT_TOUCH, rightHalf());
    run(300);
    rig->ops.setPlaying(false);
    rt().touch(Phase::Ended, RIGHT_TOUCH, rightHalf());
    run(500);
    EXPECT_TRUE(raised(LOWER_RIGHT) && raised(UPPER_RIGHT));
}

// The zone where a finger came down keeps it until it is lifted, wherever it goes. If the release
// went to the half under the finger instead, the left pair would be stuck up.
TEST_F(FlipperControls, AFingerThatSlidesOffItsHalfStillLowersItsPair) {
    build(1);
    run(300);
    rt().touch(Phase::Began, LEFT_TOUCH, leftHalf());
    rt().touch(Phase::Moved, LEFT_TOUCH, rightHalf());
    run(300);
    EXPECT_TRUE(raised(LOWER_LEFT));
    EXPECT_TRUE(atRest(LOWER_RIGHT)); // the other half never saw this finger
    rt().touch(Phase::Ended, LEFT_TOUCH, rightHalf());
    run(400);
    EXPECT_TRUE(atRest(LOWER_LEFT));
}

TEST_F(FlipperControls, TeardownTakesJointsThenBodiesAndIsIdempotent) {
    build(2);
    const size_t bodies = rig->physics->bodyCount();
    rig->flippers.removePhysics();
    EXPECT_EQ(rig->physics->jointCount(), 0u);
    // Eight bodies go, the four flippers and their four pivots; the rest of the table's bodies
    // stay.
    EXPECT_EQ(rig->physics->bodyCount(), bodies - 8);
    // Nothing is left to remove this time, and the same holds for the second clear() below.
    rig->flippers.removePhysics();
    rig->flippers.clear();
    rig->flippers.clear();
    rt().settle();
    // The handles are empty after clear(), so a caller can tell that the flipper and the zone are
    // gone.
    EXPECT_FALSE(rig->flippers.flipper(UPPER_LEFT).image);
    EXPECT_FALSE(rig->flippers.zone(true));
    rt().touch(Phase::Began, LEFT_TOUCH, leftHalf()); // no zone left to hear it
    run(100);
    EXPECT_EQ(effectCount(0), 0);
}

TEST_F(FlipperControls, BadRequestsBuildNothing) {
    rig = std::make_unique<testing_support::StageRig>(1);
    // An unknown name gives back a flipper without a picture, which the caller can test for.
    EXPECT_FALSE(rig->flippers.getFlipper("middle").image);
    EXPECT_FALSE(rig->flippers.setUpFlippers(rig->flippers.setUpBottomBallCatchers())); // built already

    Physics physics(Owner::none());
    // Stage 4 has no places for flippers, so both setup calls must refuse it.
    testing_support::FakeStage nowhere(4, physics, newGroup(rt().stage().scenesLayer()));
    play::Flippers none({&physics, newGroup(rt().stage().scenesLayer()), &nowhere});
    EXPECT_TRUE(none.setUpBottomBallCatchers().empty());
    EXPECT_FALSE(none.setUpFlippers({}));
    none.flipLeftFlipper(); // no joints: nothing to drive, nothing breaks
    // A refused setup leaves no bodies behind in the world.
    EXPECT_EQ(physics.bodyCount(), 0u);
}
