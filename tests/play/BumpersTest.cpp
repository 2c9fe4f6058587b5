// The table objects' state tables: scoring bumpers, figures, goal and hold, on the virtual clock.
#include "play/TableFixture.h"

#include <cmath>
#include <numeric>

using namespace platform;
using namespace play;
using testing_support::TableTest;

namespace {

// Index in build order.
enum { BUMPER_ONE = 0, BUMPER_TWO = 3, FIGURE = 4, BUMPER_THREE = 8, PURPLE = 10, HOLD = 11, THE_GOAL = 12 };

} // namespace

// Shared helpers for the table object tests. They read `rig`, which a test gets from build(), so
// build() has to come before them. Objects are addressed by their place in build order, the same
// index the constants above name.
class TableObjects : public TableTest {
  protected:
    const TableObject& object(size_t i) const { return rig->objects.objects().at(i); }
    // The place an object was built at, which stays put when its body is moved. A knocked figure's
    // body is far out of play, yet this still gives the spot it has to return to.
    Vec2 centreOf(size_t i) const { return object(i).buildPosition; }
    // A ball in a slot, placed relative to an object's centre.
    BodyId ballBy(size_t i, Vec2 offset, Vec2 velocity = {}, size_t slot = 0) {
        // Offsets are in content units with y growing downwards, so {0, -9} with velocity {0, 60}
        // starts above the object and moves down into it.
        Vec2 c = centreOf(i);
        return rig->ops.addBall(slot, {c.x + offset.x, c.y + offset.y}, velocity);
    }
    // lit() and standing() look at two separate pictures. A bumper just hit is lit and not
    // standing, while a figure that stays knocked out is neither, since its third picture shows
    // instead.
    bool lit(size_t i) const { return object(i).onImg->isVisible; }
    bool standing(size_t i) const { return object(i).image->isVisible; }
    void noGravity() { rig->physics->setGravity({0, 0}); }
    // Copied into a vector so that a whole set of counters can be compared at once, and a count
    // under a wrong category shows up as well.
    std::vector<int> hits() const { return {gameData().ARRAYHIT.begin(), gameData().ARRAYHIT.end()}; }
};

// Children later in the view are drawn over earlier ones, so the order is checked as positions in
// the child list: out picture, then lit picture, then the standing one on top.
TEST_F(TableObjects, AreBuiltInOrderEachAboveItsOwnLitAndOutPictures) {
    build(2);
    const ObjectKind order[] = {ObjectKind::BumperOne,   ObjectKind::BumperOne,    ObjectKind::BumperOne,
                                ObjectKind::BumperTwo,   ObjectKind::BumperFour,   ObjectKind::BumperFour,
                                ObjectKind::BumperFour,  ObjectKind::BumperFour,   ObjectKind::BumperThree,
                                ObjectKind::BumperThree, ObjectKind::PurpleBumper, ObjectKind::Hold,
                                ObjectKind::Goal};
    ASSERT_EQ(rig->objects.objects().size(), 13u);
    // A picture that is not in the view gets the number of children as its index. For a missing
    // lit picture the sum below is then one more than any index can be, and the check fails.
    auto indexOf = [&](const Handle<Image>& img) {
        auto kids = rig->view->children();
        return std::find(kids.begin(), kids.end(), img.get()) - kids.begin();
    };
    for (size_t i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        const TableObject& o = object(i);
        EXPECT_EQ(o.kind, order[i]);
        EXPECT_EQ(o.image->path, std::string("assets/game/") + kindName(o.kind) + ".png");
        EXPECT_FALSE(o.onImg->isVisible);
        // The pictures must be direct neighbours: with the lit one at 8 the standing one is at 9,
        // and for a figure the out picture is at 7.
        EXPECT_EQ(indexOf(o.onImg) + 1, indexOf(o.image));
        // Only the figures have an out picture. For the other kinds the handle is empty, so code
        // that hides or shows it has to test it first.
        if (o.kind == ObjectKind::BumperFour) {
            EXPECT_FALSE(o.outImg->isVisible);
            EXPECT_EQ(indexOf(o.outImg) + 1, indexOf(o.onImg));
        } else {
            EXPECT_FALSE(o.outImg);
        }
    }
    // Stage 2's figures: the outer two stand lower and wider.
    EXPECT_FLOAT_EQ(centreOf(FIGURE).x, at(65, -125).x);
    EXPECT_FLOAT_EQ(centreOf(FIGURE + 3).y, at(-65, -125).y);
    EXPECT_FLOAT_EQ(rig->objects.goalMessage()->x, at(0, -50).x);
    EXPECT_FLOAT_EQ(rig->objects.goalMessage()->y, at(0, -50).y);
}

// One hit must leave all its traces together: the category's counter, the time stamp, the points,
// the sound and the swap to the lit picture.
TEST_F(TableObjects, AScoringHitCountsStampsScoresSoundsAndLights) {
    struct Case {
        const char* what;
        size_t object;
        Vec2 ballFrom, velocity; // from the object's centre
        int category, points;
        // Not zero for most kinds: the purple bumper's light sits 19 units above its centre, so
        // the lit picture cannot simply be put at the object's position.
        Vec2 litAt; // lit picture from the object's centre
    } cases[] = {
        {"bumperOne", BUMPER_ONE, {0, -9}, {0, 60}, BUMPER, 10, {1, -10}},
        {"bumperTwo", BUMPER_TWO, {0, -22}, {0, 60}, PERGREEN, 20, {0, -10.8f}},
        {"purpleBumper", PURPLE, {0, 0}, {}, BONUSBIG, 100, {0, -19}},
        {"bumperThree", BUMPER_THREE, {0, 22}, {}, BONUSTOP, 200, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(1);
        gameData().reset();
        // Set before the ball goes in, because the hit is stamped with the time left at that
        // moment.
        rig->ops.setTimeLeft(17);
        ballBy(c.object, c.ballFrom, c.velocity);
        run(100);
        std::vector<int> expected(6, 0);
        // Categories count from 1 and the counters from 0, so category 3 is found at index 2.
        // timeList() below takes the category itself, without the subtraction.
        expected[size_t(c.category - 1)] = 1;
        EXPECT_EQ(hits(), expected);
        EXPECT_EQ(*gameData().timeList(c.category), std::vector<int>{17});
        EXPECT_EQ(rig->ops.score, c.points);
        // Effects are counted here under the points they go with. Elsewhere in these tests a drop
        // is -1, a goal 1000 and a flipper 0.
        EXPECT_EQ(effectCount(c.points), 1);
        EXPECT_TRUE(lit(c.object));
        EXPECT_FALSE(standing(c.object));
        EXPECT_FLOAT_EQ(object(c.object).onImg->x, centreOf(c.object).x + c.litAt.x);
        EXPECT_FLOAT_EQ(object(c.object).onImg->y, centreOf(c.object).y + c.litAt.y);
    }
}

// While a bumper is lit it is deaf to balls. The times add up from the first ball: 100 + 100 + 350
// = 550 ms still lit, 650 ms dark again, so the light lasts somewhere between the two.
TEST_F(TableObjects, ALitBumperIgnoresTheBallUntilItsLightGoesOut) {
    build(1);
    // Without gravity the ball stays inside the sensor where it was put, so no contact begins or
    // ends by itself.
    noGravity();
    ballBy(PURPLE, {0, 0});
    run(100);
    ASSERT_EQ(rig->ops.score, 100);
    // A second ball in and out again while lit: nothing.
    ballBy(PURPLE, {0, 0}, {}, 0);
    run(100);
    EXPECT_EQ(rig->ops.score, 100);
    run(350); // 550 ms after the hit
    EXPECT_TRUE(lit(PURPLE));
    run(100);
    EXPECT_FALSE(lit(PURPLE));
    EXPECT_TRUE(standing(PURPLE));
}

// The end of a contact counts as a hit too, if the light is out by then. After 300 ms the bumper
// is still lit and leaving gives nothing, so the score stays 100; after 800 ms it is dark and
// leaving brings it to 200.
TEST_F(TableObjects, ABallStillInsideAfterTheLightScoresAgainOnLeaving) {
    struct Case {
        double stayMs;
        int score;
    } cases[] = {{300, 100}, {800, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stayMs);
        build(1);
        noGravity();
        BodyId ball = ballBy(PURPLE, {0, 0});
        run(c.stayMs);
        rig->physics->setPosition(ball, at(0, -90)); // out of the sensor, into open table
        // Moving the body is not enough: the world has to step before the end of the contact is
        // reported.
        run(50);
        EXPECT_EQ(rig->ops.score, c.score);
        // Each purple hit is worth 100, so the score divided by 100 is the number of hits that
        // must have been counted.
        EXPECT_EQ(gameData().ARRAYHIT[BONUSBIG - 1], c.score / 100);
    }
}

// The same rule for a solid bumper, where the ball leans on a face instead of lying inside a
// sensor.
TEST_F(TableObjects, ALongContactWithABumperOneScoresAgainWhenItEnds) {
    build(1);
    // Gravity straight into the bumper's upper-left face keeps the ball resting against it.
    const float nx = -7 / std::hypot(7.f, 11.f), ny = -11 / std::hypot(7.f, 11.f);
    // Against the normal at strength 360, about (193, 304), which is right and down into the face.
    rig->physics->setGravity({-nx * 360, -ny * 360});
    // The ball's centre goes 6 units out along the normal from the point (-5.75, 2.25), at about
    // (-8.97, -2.81) from the bumper's centre.
    BodyId ball = ballBy(BUMPER_ONE, {-5.75f + nx * 6, 2.25f + ny * 6});
    run(900);
    // 900 ms is well past the light's end, so a contact that merely lasts does not score again;
    // only its end does, further down.
    EXPECT_EQ(rig->ops.score, 10);
    EXPECT_FALSE(lit(BUMPER_ONE)); // its light went out while the ball still leant on it
    rig->physics->setPosition(ball, at(0, -90));
    run(50);
    EXPECT_EQ(rig->ops.score, 20);
    // The second score is a full hit with its own time stamp, not just extra points.
    EXPECT_EQ(gameData().ARRAYTIMEHITBUMPER.size(), 2u);
}

// A figure goes through three states: standing, lit for the length of its light, then out until a
// goal. Its body leaves the table at once, so the pictures alone show where it was.
TEST_F(TableObjects, AKnockedFigureStaysOutUntilTheNextGoal) {
    build(1);
    const size_t f = FIGURE + 1;
    BodyId ball = ballBy(f, {0, 36}, {0, -150});
    run(50);
    ASSERT_EQ(rig->ops.score, 50);
    rig->ops.releaseBall(ball); // before it falls on anything else
    // The body is parked by changing y only. Its x stays, and the way back after a goal restores
    // y.
    EXPECT_FLOAT_EQ(rig->physics->position(object(f).body).y, OUT_OF_PLAY_Y);
    EXPECT_FLOAT_EQ(rig->physics->position(object(f).body).x, centreOf(f).x);
    EXPECT_FALSE(standing(f));
    EXPECT_TRUE(lit(f));
    EXPECT_FALSE(object(f).outImg->isVisible);
    run(600);
    EXPECT_FALSE(lit(f));
    // The out picture takes over when the light ends, not at the hit: 50 ms in it was still
    // hidden, at 650 ms it shows.
    EXPECT_TRUE(object(f).outImg->isVisible);
    EXPECT_FLOAT_EQ(object(f).outImg->y, centreOf(f).y);
    // A ball where the figure stood passes freely.
    ball = ballBy(f, {0, 36}, {0, -150});
    run(300);
    // Still the 50 points of the first hit. The parked body neither scores nor stops the ball.
    EXPECT_EQ(rig->ops.score, 50);
    EXPECT_LT(offsetOf(ball).y, -125);

    rig->ops.addBall(0, at(0, -158), {});
    run(50);
    // The goal adds 1000 to the 50 from the figure.
    EXPECT_EQ(rig->ops.score, 1050);
    // 1300 ms after the goal, beyond the pause that follows it, so all four figures have to be
    // back with their light and out pictures hidden.
    run(1250);
    for (size_t i = FIGURE; i < FIGURE + 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(standing(i));
        EXPECT_FALSE(lit(i));
        EXPECT_FALSE(object(i).outImg->isVisible);
        EXPECT_FLOAT_EQ(rig->physics->position(object(i).body).y, centreOf(i).y);
    }
}

// The outer two figures stand elsewhere in stage 2, so a reset that used one set of places for all
// stages would fail here. They are moved away by hand and resetBonusHumans() is called directly,
// which shows that it puts the bodies back at once, without a step.
TEST_F(TableObjects, StageTwoFiguresReturnToTheirOwnPlacesAfterAGoal) {
    build(2);
    rig->physics->setPosition(object(FIGURE).body, at(65, 1000));
    rig->physics->setPosition(object(FIGURE + 3).body, at(-65, 1000));
    rig->objects.resetBonusHumans();
    EXPECT_FLOAT_EQ(offsetOf(object(FIGURE).body).x, 65);
    EXPECT_FLOAT_EQ(offsetOf(object(FIGURE).body).y, -125);
    EXPECT_FLOAT_EQ(offsetOf(object(FIGURE + 3).body).x, -65);
    EXPECT_FLOAT_EQ(offsetOf(object(FIGURE + 3).body).y, -125);
}

// One ball in the goal ends the turn of all balls in play. They are taken without counting as
// drops, and a new set of as many balls as the stage's number follows after the pause.
TEST_F(TableObjects, AGoalTakesEveryBallOfLaterStagesWithoutADrop) {
    for (int stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE(stage);
        build(stage);
        gameData().reset();
        rig->ops.spawnBall();
        run(50);
        ASSERT_EQ(rig->ops.ballsInPlay().size(), size_t(stage));
        BodyId scorer = rig->ops.ballsInPlay().front();
        rig->physics->setPosition(scorer, at(0, -158));
        // At rest, so that whatever speed the ball was spawned with cannot carry it out of the
        // goal before the contact is seen.
        rig->physics->setLinearVelocity(scorer, {});
        run(50);
        // One goal, however many balls were taken with it.
        EXPECT_EQ(gameData().ARRAYTIMEHITGOAL.size(), 1u);
        EXPECT_EQ(gameData().ARRAYHIT[play::GOAL - 1], 1);
        EXPECT_TRUE(rig->ops.ballsInPlay().empty());
        EXPECT_EQ(gameData().COUNTDROP, 0);
        EXPECT_TRUE(rig->objects.goalMessage()->isVisible);
        EXPECT_FALSE(standing(THE_GOAL));
        EXPECT_EQ(effectCount(1000), 1);
        // 1150 ms after the goal there is still no ball; the 150 ms below lead to 1300 ms, by when
        // the new set is there and the message gone.
        run(1100);
        EXPECT_TRUE(rig->ops.ballsInPlay().empty());
        run(150);
        EXPECT_EQ(rig->ops.ballsInPlay().size(), size_t(stage));
        EXPECT_FALSE(rig->objects.goalMessage()->isVisible);
        EXPECT_TRUE(standing(THE_GOAL));
    }
}

// The timer after a goal does two things, and only one depends on play: the pictures are restored
// either way, the new balls come only while play goes on.
TEST_F(TableObjects, AGoalJustBeforeTheEndBringsThePicturesBackButNoBall) {
    build(2);
    rig->ops.addBall(0, at(0, -158), {});
    run(50);
    ASSERT_TRUE(rig->objects.goalMessage()->isVisible);
    rig->ops.setPlaying(false);
    run(1300);
    EXPECT_TRUE(rig->ops.ballsInPlay().empty());
    EXPECT_TRUE(standing(THE_GOAL));
    EXPECT_FALSE(rig->objects.goalMessage()->isVisible);
}

// With its only ball lost, the stage needs a new one. None is there at 950 ms, one is at 1050 ms,
// and the hold is open again by then.
TEST_F(TableObjects, TheHoldInStageOneIsADropAndANewBallASecondLater) {
    build(1);
    rig->ops.setTimeLeft(12);
    ballBy(HOLD, {0, 0});
    run(50);
    EXPECT_EQ(gameData().COUNTDROP, 1);
    EXPECT_EQ(gameData().ARRAYTIMEDROP, std::vector<int>{12});
    EXPECT_EQ(effectCount(-1), 1);
    EXPECT_EQ(rig->ops.score, 0);
    EXPECT_TRUE(rig->ops.ballsInPlay().empty());
    EXPECT_TRUE(lit(HOLD));
    run(900);
    EXPECT_TRUE(rig->ops.ballsInPlay().empty());
    run(100);
    EXPECT_EQ(rig->ops.ballsInPlay().size(), 1u);
    EXPECT_FALSE(lit(HOLD));
    EXPECT_TRUE(standing(HOLD));
}

// The hold takes one ball and then stays lit and deaf, even after a new set arrives. Had it
// reopened as in stage one, it would keep draining the stage's balls.
TEST_F(TableObjects, TheHoldShutsForTheRestOfAStageWhenAnotherBallIsInPlay) {
    build(2);
    noGravity();
    ballBy(HOLD, {0, 0}, {}, 1);
    // The ball that remains in play. Without gravity it hovers in open table and cannot reach the
    // drain during the long wait.
    rig->ops.addBall(0, at(0, -90), {});
    run(50);
    ASSERT_EQ(rig->ops.ballsInPlay().size(), 1u);
    EXPECT_TRUE(lit(HOLD));
    // Three times the delay of stage one, so neither a late reopening nor a late replacement ball
    // would be missed.
    run(3000);
    EXPECT_TRUE(lit(HOLD));
    EXPECT_EQ(rig->ops.ballsInPlay().size(), 1u);
    // It ignores the next ball: no drop, the ball stays.
    ballBy(HOLD, {0, 0}, {}, 1);
    run(100);
    EXPECT_EQ(gameData().COUNTDROP, 1);
    EXPECT_EQ(rig->ops.ballsInPlay().size(), 2u);
    // Both leave by the drain: the stage's new set comes, and the hold is still shut.
    rig->physics->setGravity(play::TABLE_GRAVITY);
    for (BodyId b : rig->ops.ballsInPlay())
        rig->physics->setPosition(b, at(0, 165));
    run(300);
    ASSERT_TRUE(rig->ops.ballsInPlay().empty());
    run(800);
    EXPECT_EQ(rig->ops.ballsInPlay().size(), 2u);
    EXPECT_TRUE(lit(HOLD));
}

// The time left is not set here: the stamp has to be 30 from the start, before the first second
// has been counted down.
TEST_F(TableObjects, AHitInTheFirstSecondIsStampedThirty) {
    build(1);
    ballBy(PURPLE, {0, -30}); // falls into the purple bumper at once
    double first = -1;
    while (rt().now() < 1000 && first < 0) {
        rt().step(1000.0 / 60);
        if (rig->ops.score > 0) first = rt().now();
    }
    // Without a hit the list of stamps would be empty and equal to an empty expected list, so the
    // last check would pass without testing anything.
    ASSERT_GT(first, 0) << "the ball scores nothing in its first second";
    std::vector<int> stamps;
    for (int k = 1; k <= 6; ++k)
        stamps.insert(stamps.end(), gameData().timeList(k)->begin(), gameData().timeList(k)->end());
    // The ball may bounce on into other objects, so all six lists are gathered and each stamp in
    // them must be 30, however many there are.
    EXPECT_EQ(stamps, std::vector<int>(stamps.size(), 30));
}

// A moving box lies right on the hold, where a ball would be taken at once. The objects must tell
// balls from other bodies, not just react to a contact.
TEST_F(TableObjects, OnlyBallsAreHeard) {
    build(1);
    noGravity();
    auto box = newRect(rig->view, centreOf(HOLD).x, centreOf(HOLD).y, 6, 6);
    FixtureDef f;
    f.vertices = {{-3, -3}, {3, -3}, {3, 3}, {-3, 3}};
    rig->physics->addBody(box, {.type = BodyType::Dynamic, .fixtures = {f}});
    run(100);
    EXPECT_FALSE(lit(HOLD));
    EXPECT_EQ(gameData().COUNTDROP, 0);
}

// Two timers are pending when the table is cleared, the purple bumper's light and the goal's
// pause. Clearing twice must do no more than clearing once.
TEST_F(TableObjects, LightTimersOfATornDownTableDoNothing) {
    build(1, 2);
    ballBy(PURPLE, {0, 0}, {}, 1);
    rig->ops.addBall(0, at(0, -158), {});
    run(50);
    ASSERT_GT(rig->ops.score, 1000);
    rig->objects.clear();
    rig->objects.clear();
    // Longer than both the light and the goal's pause, so each timer has had its moment.
    run(1500);
    EXPECT_TRUE(rig->ops.ballsInPlay().empty()); // the goal's timer never brought a ball
    // clear() empties the handles but keeps the entries, so the list can still be read after it.
    EXPECT_FALSE(rig->objects.objects().front().image);
}

// Built by hand rather than with build(), so that the CollisionObjects can be destroyed on its own
// while physics, view and stage live on. Timers and contact listeners must not reach into it after
// that.
TEST_F(TableObjects, ObjectsThatOutliveTheirRecordStayQuiet) {
    Physics physics(Owner::none());
    physics.start();
    auto view = newGroup(rt().stage().scenesLayer());
    testing_support::FakeStage stage(1, physics, view);
    stage.setPlaying(true);
    auto objects = std::make_unique<CollisionObjects>(PlayContext{&physics, view, &stage});
    ASSERT_TRUE(objects->initCollisionObjects());
    // A copy, since the position is used again after the record it came from has gone.
    const Vec2 purple = objects->objects()[PURPLE].buildPosition;
    stage.addBall(0, purple, {});
    run(50);
    ASSERT_EQ(stage.score, 100);
    // The record goes while its pictures, bodies and a light timer are still there.
    objects.reset();
    // 750 ms after the first ball went in, so the light's timer comes due with no record behind
    // it.
    run(700);
    stage.addBall(0, purple, {});
    run(100);
    EXPECT_EQ(stage.score, 100);
}

// A failed setup leaves an empty list, and resetBonusHumans() has to cope with that instead of
// indexing the figures. A second setup on a built table is refused and adds nothing to the 13
// objects.
TEST_F(TableObjects, ABadStageBuildsNothing) {
    Physics physics(Owner::none());
    auto view = newGroup(rt().stage().scenesLayer());
    testing_support::FakeStage stage(0, physics, view);
    CollisionObjects none({&physics, view, &stage});
    EXPECT_FALSE(none.initCollisionObjects());
    EXPECT_TRUE(none.objects().empty());
    none.resetBonusHumans();
    build(3);
    EXPECT_FALSE(rig->objects.initCollisionObjects()); // built already
    EXPECT_EQ(rig->objects.objects().size(), 13u);
}
