// Balls launched at every table: none leaves but through the outlet, none rests anywhere, and no
// flipper swings through one.
#include "play/TableFixture.h"
#include "play/TableGeometry.h"

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>

using namespace platform;
using namespace play;
using namespace testing_support;

namespace {

// One frame at 60 Hz, about 16.7 ms. The loops below count game time in such steps, so ten frames
// make about 167 ms.
constexpr double FRAME_MS = 1000.0 / 60;
// Faster than any shot the flippers give (they reach about 850 units/s).
constexpr float FASTEST = 1000;

// Formats at most the first eight points, to keep a failure message readable when hundreds of
// balls go wrong. An empty list gives an empty string.
std::string where(const std::vector<Vec2>& points) {
    std::ostringstream out;
    for (size_t i = 0; i < points.size() && i < 8; ++i)
        out << " (" << points[i].x << ", " << points[i].y << ")";
    return out.str();
}

} // namespace

class TableSoundness : public TableTest, public testing::WithParamInterface<int> {
  protected:
    // A random point of the open table, clear of everything solid by more than a ball.
    Vec2 openPoint(std::mt19937& rng) {
        // Rejection sampling: points are drawn from a box around the table until one passes the
        // test, so the loop has no other way out. The moving pieces are read once before it, which
        // is enough because no game time passes between draws. Distances to the field are negative
        // inside it, so below -6 means more than 6 units from its edge.
        std::uniform_real_distribution<float> x(-180, 180), y(-175, 150);
        const std::vector<Poly> now = moving->now();
        for (;;) {
            Vec2 p = at(x(rng), y(rng));
            if (fieldDistance(p, field) < -6 && nearest(p, statics) > 6 && nearest(p, now) > 6) return p;
        }
    }
    // Speed and direction are drawn separately, so the speed never exceeds fastest whatever the
    // angle. A speed of 300 at a quarter turn gives about (0, 300).
    static Vec2 randomVelocity(std::mt19937& rng, float fastest) {
        std::uniform_real_distribution<float> speed(0, fastest), angle(0, 2 * std::numbers::pi_v<float>);
        const float s = speed(rng), a = angle(rng);
        return {s * std::cos(a), s * std::sin(a)};
    }
    // The world runs for as long as the check needs, with no clock and no balls but ours (every
    // object still takes them).
    void setUpTable(int slots) {
        // The rig has to exist and its world has to be started before the solids are taken from
        // it. The polygons in statics are taken once here, while moving is asked again whenever
        // the current positions matter.
        rig = std::make_unique<StageRig>(GetParam(), slots);
        rig->startWorld();
        field = tableField();
        statics = staticSolids(*rig);
        moving = std::make_unique<MovingSolids>(*rig);
    }
    Poly field;
    std::vector<Poly> statics;
    std::unique_ptr<MovingSolids> moving;
};

// Keeps up to eight balls on the table until 1000 have been launched, then runs on until the last
// is gone. The lifetime limit guarantees that end: a ball that neither drains nor fails is
// released after 2500 ms.
TEST_P(TableSoundness, NoBallLeavesTheTableButThroughTheOutlet) {
    constexpr int BALLS = 1000, AT_ONCE = 8;
    constexpr double LIFE_MS = 2500;
    setUpTable(AT_ONCE);
    // Seeding from the stage number makes a failure repeatable while giving each table its own
    // sequence.
    std::mt19937 rng(unsigned(GetParam()) * 7919u);
    std::uniform_real_distribution<double> flapMs(40, 400);
    std::vector<double> born(AT_ONCE, 0);
    double nextFlap[2] = {0, 0};
    bool up[2] = {false, false};
    int launched = 0;
    std::vector<Vec2> escaped, entered;
    while (launched < BALLS || !rig->ops.ballsInPlay().empty()) {
        const double now = rt().now();
        for (size_t k = 0; k < AT_ONCE; ++k) {
            // Expired balls go before the empty slots are looked at, so a slot freed here is
            // refilled in the same frame. A slot emptied by the outlet is refilled the same way.
            if (rig->ops.slot(k) && now - born[k] > LIFE_MS) rig->ops.releaseBall(rig->ops.slot(k));
            if (!rig->ops.slot(k) && launched < BALLS) {
                rig->ops.addBall(k, openPoint(rng), randomVelocity(rng, FASTEST));
                born[k] = now;
                ++launched;
            }
        }
        // Both pairs flap as a frantic player's would.
        for (int side = 0; side < 2; ++side)
            if (now >= nextFlap[side]) {
                // Both deadlines start at 0, so both sides go up on the first frame. Each state is
                // then held for a random 40 to 400 ms, rounded up to the next frame, and the two
                // sides drift out of step.
                up[side] = !up[side];
                if (side == 0) up[0] ? rig->flippers.flipLeftFlipper() : rig->flippers.lowerLeftFlipper();
                if (side == 1) up[1] ? rig->flippers.flipRightFlipper() : rig->flippers.lowerRightFlipper();
                nextFlap[side] = now + flapMs(rng);
            }
        rt().step(FRAME_MS);
        // Read after the step, so that the moving pieces are compared with ball positions of the
        // same moment.
        const std::vector<Poly> solidsNow = moving->now();
        for (BodyId b : rig->ops.ballsInPlay()) {
            const Vec2 p = rig->physics->position(b);
            // A ball centre keeps a radius from every wall; one beyond a wall's face went through it.
            if (fieldDistance(p, field) > -3) {
                // The position is recorded before the release, while the body still exists.
                // Releasing it keeps one lost ball from being reported again on every later frame,
                // and frees its slot.
                escaped.push_back(offsetOf(b));
                rig->ops.releaseBall(b);
            } else if (insideAny(p, statics) || insideAny(p, solidsNow)) {
                entered.push_back(offsetOf(b));
                rig->ops.releaseBall(b);
            }
        }
    }
    // The world ran all along (a paused one would keep every ball in).
    EXPECT_GE(double(rig->physics->stepCount()), 0.99 * rt().now() / 1000 / Physics::STEP_SECONDS);
    // More than 50 of the 1000 balls must have drained. This shows that the outlet was open and
    // reached, and that the balls were not all just timed out.
    EXPECT_GT(rig->ops.drained, BALLS / 20);
    EXPECT_EQ(escaped.size(), 0u) << "left the table at" << where(escaped);
    EXPECT_EQ(entered.size(), 0u) << "went into a solid piece at" << where(entered);
}

// The flippers are never moved here, so whatever stops a ball is the table itself. Launches are
// slow, up to 300 units/s, and only three balls share the table.
TEST_P(TableSoundness, NoBallRestsAnywhereWhileTheFlippersRest) {
    constexpr int BALLS = 240, AT_ONCE = 3;
    constexpr double LONGEST_MS = 12000;
    setUpTable(AT_ONCE);
    std::mt19937 rng(unsigned(GetParam()) * 104729u);
    // Kept for the whole test, because rest is judged over successive looks, one after each frame.
    RestWatch watch;
    std::vector<double> born(AT_ONCE, 0);
    std::vector<Vec2> rested, lingered;
    int launched = 0;
    while (launched < BALLS || !rig->ops.ballsInPlay().empty()) {
        const double now = rt().now();
        for (size_t k = 0; k < AT_ONCE; ++k) {
            // Catches what RestWatch does not: a ball that keeps moving, for instance bouncing
            // between two pieces, but never finds the outlet. The limit also makes sure that the
            // loop ends.
            if (rig->ops.slot(k) && now - born[k] > LONGEST_MS) {
                lingered.push_back(offsetOf(rig->ops.slot(k)));
                rig->ops.releaseBall(rig->ops.slot(k));
            }
            if (!rig->ops.slot(k) && launched < BALLS) {
                rig->ops.addBall(k, openPoint(rng), randomVelocity(rng, 300));
                born[k] = now;
                ++launched;
            }
        }
        rt().step(FRAME_MS);
        for (Vec2 p : watch.look(*rig, rt().now()))
            rested.push_back(p);
    }
    // More than 120 of the 240 balls have to reach the outlet without any help from the flippers.
    EXPECT_GT(rig->ops.drained, BALLS / 2);
    EXPECT_EQ(rested.size(), 0u) << "rested for 3 s at" << where(rested);
    EXPECT_EQ(lingered.size(), 0u) << "still on the table after 12 s at" << where(lingered);
}

// For each of the four flippers, puts a ball in the path of the upward stroke, flips, and watches
// in the flipper's own frame whether the ball turns up beneath its top surface.
TEST_P(TableSoundness, AFlipperAtFullSpeedNeverPassesThroughABall) {
    constexpr int TRIALS = 120;
    setUpTable(1);
    std::mt19937 rng(unsigned(GetParam()) * 31u);
    std::uniform_real_distribution<float> unit(0, 1);
    run(300);
    std::vector<std::string> through;
    for (int i = 0; i < 4; ++i) {
        // Built while the flippers are down: nothing has been flipped before the first one, and
        // each trial that flips ends by lowering the flipper and waiting. Even indices belong to
        // the left button, odd ones to the right.
        const FlipperFrame frame(*rig, i);
        const bool left = i % 2 == 0;
        const float sweep = float(std::fabs(flipperPlacement(i).upper - flipperPlacement(i).lower));
        for (int trial = 0; trial < TRIALS; ++trial) {
            // Picks a place from 8 units along the flipper to four fifths of its length. With a
            // length of 60 that is 8 to 48.
            const float along = 8 + unit(rng) * (0.8f * frame.length - 8);
            // How far the flipper rises at that place over its full sweep, which is in degrees. At
            // 40 units along and a sweep of 60 degrees it is about 34.6, so the ball starts
            // between 5.5 and 40.1 above the top surface, where the stroke will meet it.
            const float lift = along * std::sin(sweep * std::numbers::pi_v<float> / 180);
            const float height = frame.top + 5.5f + unit(rng) * lift;
            const Vec2 start = frame.world(*rig, i, along, height);
            // Skipped before a ball is added, so there is nothing to release. Such a trial is not
            // replaced, so fewer than 120 may run.
            if (nearest(start, statics) < 5.5f) continue; // under a guide's end
            BodyId ball = rig->ops.addBall(0, start, randomVelocity(rng, 400));
            left ? rig->flippers.flipLeftFlipper() : rig->flippers.flipRightFlipper();
            // Ten frames give the stroke time to meet the ball. The loop stops early if the ball
            // has gone, since its position may no longer be asked for.
            for (int f = 0; f < 10 && rig->physics->alive(ball); ++f) {
                rt().step(FRAME_MS);
                const Vec2 seen = frame.see(*rig, i, rig->physics->position(ball));
                // A ball carried by the flipper has its centre above the top surface. A centre
                // more than 2 units below it, within the flipper's length, can only have come
                // through. Both ends are left out, because a ball may properly fall past them.
                if (seen.x > 4 && seen.x < 0.8f * frame.length && seen.y < frame.top - 2) {
                    std::ostringstream what;
                    what << "flipper " << i << " from (" << along << ", " << height << ")";
                    through.push_back(what.str());
                    break;
                }
            }
            rig->ops.releaseBall(ball);
            left ? rig->flippers.lowerLeftFlipper() : rig->flippers.lowerRightFlipper();
            // Gives the flipper time to come down, so that the next trial starts from rest again.
            run(250);
        }
    }
    // Reading front() is sound here because gtest evaluates the streamed message only when the
    // expectation fails, and then the list has at least one entry.
    EXPECT_TRUE(through.empty()) << through.size() << " balls passed through, first: " << through.front();
}

// Runs the three tests once per stage, and the name function ends each test's name in Stage1,
// Stage2 or Stage3 in place of a bare index.
INSTANTIATE_TEST_SUITE_P(EveryTable, TableSoundness, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Stage" + std::to_string(info.param);
                         });
