// The shape-data modules: their bodies and settings, the scale rule, and the outlines' geometry.
#include "support/Fixture.h"

#include "play/shapes/shapes.h"
#include "play/table.h"

#include "app/appData.h"

#include "platform/core/Objects.h"
#include "platform/physics/Physics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace play;
using testing_support::RuntimeTest;

namespace {

using Maker = ShapeSet (*)(double);

// Pairs a module's function with its name, so the sweeping tests can loop over all modules and
// still say which one failed.
struct Module {
    const char* name;
    Maker make;
};

const Module MODULES[] = {
    {"pinball1", pinball1::physicsData},
    {"pinball2", pinball2::physicsData},
    {"pinball3", pinball3::physicsData},
    {"bumperOne", bumperOne::physicsData},
    {"bumperTwo", bumperTwo::physicsData},
    {"bumperThree", bumperThree::physicsData},
    {"bumperFour", bumperFour::physicsData},
    {"purpleBumper", purpleBumper::physicsData},
    {"goal", goal::physicsData},
    {"hold", hold::physicsData},
    {"flipperleft", flipperleft::physicsData},
    {"flipperright", flipperright::physicsData},
    {"flipperleft2", flipperleft2::physicsData},
    {"flipperright2", flipperright2::physicsData},
};

// These serve both as module names and as body names, since every flipper module holds a body for
// each of the four.
const char* const FLIPPERS[] = {"flipperleft", "flipperright", "flipperleft2", "flipperright2"};

struct Box {
    // Starts inside out, minimums at the largest double and maximums at its negative, so the first
    // vertex sets all four. The other three are initialised from x0, which therefore has to stay
    // first, and the braces in the case table rely on the order x0, x1, y0, y1.
    double x0 = std::numeric_limits<double>::max(), x1 = -x0, y0 = x0, y1 = -x0;
};

// Covers all the fixtures together. A shape is a flat list of x, y pairs; a record with an empty
// shape adds nothing, and with no vertices at all the box stays inside out.
Box extent(const std::vector<FixtureRecord>& records) {
    Box b;
    for (const FixtureRecord& r : records)
        for (size_t i = 0; i + 1 < r.shape.size(); i += 2) {
            b.x0 = std::min(b.x0, r.shape[i]), b.x1 = std::max(b.x1, r.shape[i]);
            b.y0 = std::min(b.y0, r.shape[i + 1]), b.y1 = std::max(b.y1, r.shape[i + 1]);
        }
    return b;
}

// Twice the signed area, positive when the vertices run clockwise on screen (y down).
double signedArea2(const std::vector<double>& s) {
    double a = 0;
    const size_t n = s.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        size_t j = (i + 1) % n;
        // Shoelace sum, with the last vertex joined back to the first. The unit square (0,0),
        // (1,0), (1,1), (0,1) gives 0 + 1 + 1 + 0 = 2, twice its area and positive, as it runs
        // clockwise with y down.
        a += s[2 * i] * s[2 * j + 1] - s[2 * j] * s[2 * i + 1];
    }
    return a;
}

// No vertex turns the other way (a straight run counts as convex).
bool convexClockwise(const std::vector<double>& s) {
    const size_t n = s.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        size_t j = (i + 1) % n, k = (i + 2) % n;
        double ex = s[2 * j] - s[2 * i], ey = s[2 * j + 1] - s[2 * i + 1];
        double fx = s[2 * k] - s[2 * j], fy = s[2 * k + 1] - s[2 * j + 1];
        // The cross product of two neighbouring edges is negative when the outline turns the wrong
        // way. Multiplying the tolerance by both edge lengths makes it a limit on the sine of the
        // turn, so rounding on a straight run passes whatever the outline's size.
        if (ex * fy - ey * fx < -1e-6 * std::hypot(ex, ey) * std::hypot(fx, fy)) return false;
    }
    // Points that all lie on one line pass the turn check with every product at zero; the area
    // rejects them, and an empty outline too.
    return signedArea2(s) > 0;
}

// Takes the outline by value, so the caller's own stays where it was.
std::vector<double> shifted(std::vector<double> s, double dx, double dy) {
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        s[i] += dx, s[i + 1] += dy;
    return s;
}

// From a point to a convex clockwise outline; 0 inside it.
double distanceTo(const std::vector<double>& s, double x, double y) {
    const size_t n = s.size() / 2;
    double nearest = std::numeric_limits<double>::max();
    bool inside = true;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        const double ax = s[2 * i], ay = s[2 * i + 1], ex = s[2 * j] - ax, ey = s[2 * j + 1] - ay;
        // In a clockwise outline an inside point lies on the same side of every edge, so one
        // negative product puts it outside. A point exactly on an edge still counts as inside.
        // This holds for convex outlines only.
        if (ex * (y - ay) - ey * (x - ax) < 0) inside = false;
        // The foot of the perpendicular as a fraction of the edge, clamped so the nearest point
        // stays on the segment. For the edge (0,0) to (10,0) and the point (13,-4), t is 1.3,
        // clamped to 1, and the distance is 5. Neighbouring vertices must differ, or this divides
        // by zero.
        const double t = std::clamp(((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        nearest = std::min(nearest, std::hypot(x - ax - t * ex, y - ay - t * ey));
    }
    return inside ? 0 : nearest;
}

} // namespace

TEST(ShapeData, ModulesHoldTheirBodiesWithTheirSettings) {
    struct Case {
        const char* module;
        const char* body;
        size_t fixtures;
        double density, friction, bounce;
        bool sensor;
        Box box;
    } cases[] = {
        {"bumperOne", "bumperOne", 1, 2, 0, 0.03, false, {-22.5, 24.5, -2.5, 24.5}},
        {"bumperTwo", "bumperTwo", 6, 2, 0, 0.1, false, {-35, 34, -31, 19}},
        {"bumperThree", "bumperThree", 5, 2, 0, 0, true, {-36, 36, 7, 43}},
        {"bumperFour", "bumperFour", 1, 2, 0, 0, false, {-12, 10, 42, 59}},
        {"purpleBumper", "purpleBumper", 9, 2, 0, 0, true, {-55, 51, -49, 51}},
        {"goal", "goal", 1, 2, 0, 0, true, {-42.5, 41.5, -30, 13}},
        {"hold", "hold", 4, 2, 0, 0, true, {-26, 27, -16.5, 16.5}},
        {"flipperleft", "flipperleft", 4, 2, 0, 0, false, {-60, 57, -23, 16}},
        {"flipperright", "flipperright", 7, 2, 0, 0, false, {-56, 59, -23, 17}},
        {"flipperleft2", "flipperleft2", 5, 2, 0, 0, false, {-42, 37, -16, 12}},
        {"flipperright2", "flipperright2", 3, 2, 0, 0, false, {-38, 43, -16, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        ShapeSet set = objectShapes(c.module, 1);
        // Checked before at(), which throws on a missing key; the ASSERT gives a plain failure
        // instead.
        ASSERT_TRUE(set.data.count(c.body));
        const auto& records = set.data.at(c.body);
        ASSERT_EQ(records.size(), c.fixtures);
        for (const FixtureRecord& r : records) {
            EXPECT_DOUBLE_EQ(r.density, c.density);
            EXPECT_DOUBLE_EQ(r.friction, c.friction);
            EXPECT_DOUBLE_EQ(r.bounce, c.bounce);
            EXPECT_EQ(r.isSensor, c.sensor);
        }
        // One box for all the body's fixtures at scale 1: it catches a changed outermost vertex,
        // but not one that moves within the extent.
        Box b = extent(records);
        EXPECT_DOUBLE_EQ(b.x0, c.box.x0);
        EXPECT_DOUBLE_EQ(b.x1, c.box.x1);
        EXPECT_DOUBLE_EQ(b.y0, c.box.y0);
        EXPECT_DOUBLE_EQ(b.y1, c.box.y1);
    }
}

TEST(ShapeData, SingleFixtureOutlinesAreTheStoredOnes) {
    // Without a scale the numbers come back as stored. They are whole numbers and halves, which a
    // double holds exactly, so plain equality is enough.
    EXPECT_EQ(bumperOne::physicsData().data.at("bumperOne")[0].shape,
              (std::vector<double>{-1.5, 24.5, -22.5, 11.5, -0.5, -2.5, 24.5, 10.5}));
    EXPECT_EQ(bumperFour::physicsData().data.at("bumperFour")[0].shape,
              (std::vector<double>{6, 59, -8, 57, -12, 44, -3, 42, 10, 45}));
    EXPECT_EQ(goal::physicsData().data.at("goal")[0].shape,
              (std::vector<double>{41.5, -30, 41.5, 13, -42.5, 13, -42.5, -30}));
}

TEST(ShapeData, ScaleMultipliesEveryShapeNumberAndNothingElse) {
    for (const Module& m : MODULES) {
        SCOPED_TRACE(m.name);
        ShapeSet whole = m.make(1), half = m.make(0.5);
        ASSERT_EQ(whole.data.size(), half.data.size());
        for (const auto& [body, records] : whole.data) {
            const auto& scaled = half.data.at(body);
            ASSERT_EQ(records.size(), scaled.size());
            for (size_t i = 0; i < records.size(); ++i) {
                // The size checks come first because the loops index both sets with the same
                // counters.
                ASSERT_EQ(records[i].shape.size(), scaled[i].shape.size());
                for (size_t k = 0; k < records[i].shape.size(); ++k)
                    EXPECT_DOUBLE_EQ(scaled[i].shape[k], records[i].shape[k] * 0.5);
                EXPECT_DOUBLE_EQ(scaled[i].density, records[i].density);
                EXPECT_DOUBLE_EQ(scaled[i].friction, records[i].friction);
                EXPECT_DOUBLE_EQ(scaled[i].bounce, records[i].bounce);
            }
        }
    }
}

TEST(ShapeData, EachCallScalesAFreshSetOnce) {
    ShapeSet first = goal::physicsData(0.5);
    // Spoils the returned copy. If the module handed out shared data, the next call would show 999
    // here.
    first.data.at("goal")[0].shape[0] = 999;
    ShapeSet second = goal::physicsData(0.5);
    ShapeSet third = goal::physicsData(0.5);
    // 41.5 * 0.5 is 20.75; a set scaled again on the second call would give 10.375.
    EXPECT_DOUBLE_EQ(second.data.at("goal")[0].shape[0], 20.75);
    EXPECT_EQ(second.data.at("goal")[0].shape, third.data.at("goal")[0].shape);
}

TEST(ShapeData, AScaleThatIsNoPositiveNumberCountsAsNone) {
    const ShapeSet plain = hold::physicsData();
    // NaN needs its own case, because every ordered comparison with it is false: a test for "scale
    // <= 0" alone would let it through.
    for (double bad : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(hold::physicsData(bad).data.at("hold")[2].shape, plain.data.at("hold")[2].shape);
    }
}

TEST(ShapeData, ACircleRecordScalesItsRadius) {
    FixtureRecord circle;
    circle.density = 1;
    circle.radius = 20;
    // The modules hold polygons only, so the circle is made by hand: a radius of 20 at 0.25 gives
    // 5, and its empty shape gives no vertices.
    ShapeSet set = makeShapeSet({{"ball", {circle}}}, 0.25);
    auto fixtures = set.get("ball");
    ASSERT_EQ(fixtures.size(), 1u);
    EXPECT_FLOAT_EQ(fixtures[0].radius, 5);
    EXPECT_TRUE(fixtures[0].vertices.empty());
}

TEST(ShapeData, GetGivesTheFixturesInStoredOrder) {
    ShapeSet set = bumperTwo::physicsData(0.5);
    auto fixtures = set.get("bumperTwo");
    const auto& records = set.data.at("bumperTwo");
    ASSERT_EQ(fixtures.size(), records.size());
    for (size_t i = 0; i < fixtures.size(); ++i) {
        // Records hold flat doubles and fixtures hold points in floats, hence the factor of two
        // here and the casts below.
        ASSERT_EQ(fixtures[i].vertices.size() * 2, records[i].shape.size());
        EXPECT_FLOAT_EQ(fixtures[i].vertices[0].x, float(records[i].shape[0]));
        EXPECT_FLOAT_EQ(fixtures[i].vertices[0].y, float(records[i].shape[1]));
        EXPECT_FLOAT_EQ(fixtures[i].bounce, 0.1f);
    }
}

TEST(ShapeData, MissingBodiesAndFixturesGiveNothing) {
    ShapeSet set = hold::physicsData(0.5);
    EXPECT_TRUE(set.get("goal").empty());
    EXPECT_EQ(set.getFixtureId("goal", 1), "");
    // Fixture numbers count from 1 and hold has four, so 0 and 5 are the nearest numbers outside
    // the range.
    EXPECT_EQ(set.getFixtureId("hold", 0), "");
    EXPECT_EQ(set.getFixtureId("hold", 5), "");
    // Tables exist for stages 1 to 3, and no module is called "ball"; both lookups answer with an
    // empty set and not with an error.
    EXPECT_TRUE(tableShapes(4, 0.5).data.empty());
    EXPECT_TRUE(objectShapes("ball", 0.5).data.empty());
}

TEST(ShapeData, EveryFixtureIdIsEmpty) {
    for (const Module& m : MODULES) {
        // A missing body or fixture also gives an empty id, so a caller can't use the id to tell
        // whether a fixture exists.
        ShapeSet set = m.make(0.5);
        for (const auto& [body, records] : set.data)
            for (size_t i = 1; i <= records.size(); ++i)
                EXPECT_EQ(set.getFixtureId(body, int(i)), "") << m.name << " " << body << " " << i;
    }
}

TEST(ShapeData, EveryFlipperModuleHoldsAllFourFlippers) {
    // One module serves as the yardstick for all four, so a change to a flipper's outline has to
    // show in every flipper module.
    const ShapeSet reference = flipperleft::physicsData(0.5);
    for (const char* module : FLIPPERS) {
        SCOPED_TRACE(module);
        ShapeSet set = objectShapes(module, 0.5);
        std::set<std::string> names;
        for (const auto& [body, records] : set.data)
            names.insert(body);
        EXPECT_EQ(names, (std::set<std::string>(std::begin(FLIPPERS), std::end(FLIPPERS))));
        EXPECT_EQ(set.get("flipperright").size(), 7u);
        for (const char* body : FLIPPERS)
            for (size_t i = 0; i < set.data.at(body).size(); ++i)
                EXPECT_EQ(set.data.at(body)[i].shape, reference.data.at(body)[i].shape);
    }
}

TEST(ShapeData, EveryPolygonIsConvexClockwiseWithThreeToEightVertices) {
    for (const Module& m : MODULES)
        for (const auto& [body, records] : m.make(1).data)
            for (size_t i = 0; i < records.size(); ++i) {
                const auto& s = records[i].shape;
                const size_t n = s.size() / 2;
                // Halving the size would hide a coordinate without its partner, so evenness is
                // checked separately.
                EXPECT_EQ(s.size() % 2, 0u) << m.name << " " << body << " " << i + 1;
                EXPECT_TRUE(n >= 3 && n <= 8) << m.name << " " << body << " " << i + 1 << ": " << n;
                EXPECT_TRUE(convexClockwise(s)) << m.name << " " << body << " fixture " << i + 1;
            }
}

TEST(ShapeData, EveryFilterLetsEverythingCollide) {
    for (const Module& m : MODULES)
        for (const auto& [body, records] : m.make(1).data)
            for (const FixtureRecord& r : records) {
                EXPECT_EQ(r.filter.categoryBits, 1) << m.name;
                // 65535 has all sixteen bits set, so the mask includes category bit 1, which every
                // fixture here carries.
                EXPECT_EQ(r.filter.maskBits, 65535) << m.name;
                EXPECT_EQ(r.filter.groupIndex, 0) << m.name;
                EXPECT_FALSE(r.shape.empty()) << m.name; // no circles in the game's data
            }
}

TEST(ShapeData, TablesShareTheirOuterWallsAndTellingPieces) {
    // The copies are needed: at() returns a reference into a temporary set that is gone when the
    // statement ends.
    const auto one = pinball1::physicsData().data.at("pinballMachinePhysics");
    const auto two = pinball2::physicsData().data.at("pinballMachinePhysics");
    const auto three = pinball3::physicsData().data.at("pinballMachinePhysics");
    const std::vector<double> firstWall{-355, 193.5, -220, -348.5, -209, -348.5, -341, 201.5};
    EXPECT_EQ(one[0].shape, firstWall);
    // The first five fixtures are the outer walls, in the same order on every table; the tests
    // here find the inner pieces by counting from index 5.
    for (size_t w = 0; w < 5; ++w) {
        EXPECT_EQ(two[w].shape, one[w].shape);
        EXPECT_EQ(three[w].shape, one[w].shape);
        EXPECT_DOUBLE_EQ(one[w].density, 1);
        EXPECT_DOUBLE_EQ(one[w].friction, 0.2);
        EXPECT_DOUBLE_EQ(one[w].bounce, 0);
    }
    EXPECT_EQ(one[5].shape,
              (std::vector<double>{-167, -250.5, -166, -269.5, -155, -260.5, -159, -235.5, -167, -233.5}));
    // Table two carries table one's first four inner pieces moved by (-4, 5): the vertex (-167,
    // -250.5) becomes (-171, -245.5). The message numbers them from 1, so index 5 is piece 1.
    for (size_t p = 5; p < 9; ++p)
        EXPECT_EQ(two[p].shape, shifted(one[p].shape, -4, 5)) << "piece " << p - 4;
    EXPECT_EQ(three[5].shape, (std::vector<double>{-167, -141.5, -168, -114.5, -181, -110.5, -210, -129.5,
                                                   -197, -139.5, -179, -148.5, -172, -149.5, -167, -147.5}));
}

TEST(ShapeData, InnerPiecesKeepToTheTablesExtentAndSettings) {
    for (int stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE(stage);
        const auto pieces = tableShapes(stage, 1).data.at("pinballMachinePhysics");
        ASSERT_GT(pieces.size(), 9u);
        // Walls and inner pieces are measured together. The first wall already reaches x = -355,
        // so an inner piece sticking out further left would change the number.
        Box all = extent(pieces);
        EXPECT_DOUBLE_EQ(all.x0, -355);
        EXPECT_DOUBLE_EQ(all.x1, 353);
        EXPECT_DOUBLE_EQ(all.y0, -349.5);
        EXPECT_DOUBLE_EQ(all.y1, 357.5);
        // Skips the five walls, which have density 1 and friction 0.2 instead.
        for (size_t p = 5; p < pieces.size(); ++p) {
            EXPECT_DOUBLE_EQ(pieces[p].density, 2) << p;
            EXPECT_DOUBLE_EQ(pieces[p].friction, 0) << p;
            EXPECT_DOUBLE_EQ(pieces[p].bounce, 0) << p;
            EXPECT_FALSE(pieces[p].isSensor) << p;
        }
    }
}

// A ball made overlapping a piece is pushed out of it by the solver instead of falling onto it.
TEST(ShapeData, EveryNewBallStartsClearOfTheTable) {
    const app::AppData a;
    const double radius = a.ballRadius / a.resolutionScale; // the pieces in stored pixels
    for (int stage = 1; stage <= 3; ++stage) {
        const auto pieces = tableShapes(stage, 1).data.at("pinballMachinePhysics");
        // Tries every whole-pixel offset, both ends of the spread included.
        for (int dx = -NEW_BALL_SPREAD; dx <= NEW_BALL_SPREAD; ++dx) {
            // Offsets are divided by the scale to match the unscaled pieces; at a scale of 0.5, 30
            // on screen would be 60 here. y is negative because the ball starts above the centre
            // and y grows downwards.
            const double x = dx / a.resolutionScale, y = -NEW_BALL_RISE / a.resolutionScale;
            // The distance is 0 inside a piece and the comparison is strict, so a ball that merely
            // touches fails as well. distanceTo relies on the convex, clockwise outlines checked
            // above.
            for (size_t p = 0; p < pieces.size(); ++p)
                EXPECT_GT(distanceTo(pieces[p].shape, x, y), radius)
                    << "stage " << stage << ", " << dx << " from the centre, piece " << p + 1;
        }
    }
}

class ShapeBodies : public RuntimeTest {};

TEST_F(ShapeBodies, ThePhysicsTakesEveryBodyAtTheStagesScale) {
    platform::Physics physics(platform::Owner::none());
    auto layer = platform::newGroup(rt().stage().scenesLayer());
    for (const Module& m : MODULES)
        for (const auto& [body, records] : m.make(0.5).data) {
            // All the bodies pile up on the same point, which does no harm because the world is
            // never stepped here; only the acceptance of each body counts.
            auto obj = platform::newRect(layer, 160, 285, 1, 1);
            platform::Added<platform::BodyId> made = physics.addBody(
                obj, {.type = platform::BodyType::Kinematic, .fixtures = m.make(0.5).get(body)});
            EXPECT_TRUE(made.ok()) << m.name << " " << body << ": " << made.error;
        }
}
