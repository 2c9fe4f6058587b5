// The three tables: first the medians of 100 stages of each, played by the bot, by a player who
// never flips and by one with a person's reactions; then the cost of one fixed step of each table
// with one, two and three balls, against a bare Box2D world holding the same bodies and stepped
// the same way, tuned as ours is and plain.
//   table_bench [--stages=N] [--seed-set=S] [--jobs=J] [benchmark options]
//   (--stages=0 skips the medians; seed sets other than the usual 0 check a tuning on stages it
//   was not chosen on; at most J of the nine tables and players play at once)
#include "../tests/play/StageHarness.h"

#include "play/shapes/shapes.h"

#include "BestStepReporter.h"

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace platform;
using testing_support::StageRig;

namespace {

constexpr float S = Physics::UNITS_PER_METER;
constexpr float DEG = 3.14159265f / 180.f;
constexpr int64_t STEPS = 20000;
// Flippers flap as a player would: up for a quarter second, down for a quarter second; the balls
// come back to their spawn points every five seconds, and at once when the drain, the goal or the
// hold takes one, the same in both worlds.
constexpr int FLAP_EVERY = 30;
constexpr int RESPAWN_EVERY = 600;

RuntimeOptions options(uint64_t seed) {
    RuntimeOptions o;
    o.device = *deviceProfile("desktop");
    o.contentWidth = 320;
    o.contentHeight = 570;
    o.headless = true;
    o.seed = seed;
    o.assetDir = TIDEWELL_ASSET_DIR; // the generated pictures, as the game loads them
    return o;
}

// One runtime with the shared record, as the game has them.
struct Headless {
    explicit Headless(uint64_t seed) : rt(options(seed)) {
        rt.device().setMultitouch(true);
        app::createAppData("Win", 320, 570, app::Settings{});
    }
    Runtime rt;
};

Vec2 spawnPoint(int k) {
    return {float(app::appData().xCo) - 20 + 20 * float(k), float(app::appData().yCo) - 100};
}
Vec2 spawnVelocity(int k) {
    return {120.f * float(k + 1) - 240, 0};
}

// ---------- medians ----------

int median(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

// A fingerprint of every score in order: the same seeds must give the same stages, not only the
// same medians, when the world changes in a way that must not change play.
uint64_t digest(const std::vector<int>& scores) {
    uint64_t h = 1469598103934665603ull;
    for (int v : scores)
        h = (h ^ uint64_t(uint32_t(v))) * 1099511628211ull;
    return h;
}

enum Player { BOT, NEVER_FLIPPING, HUMAN, PLAYERS };
const char* const PLAYER_NAMES[PLAYERS] = {"bot", "never flipping", "human-like"};

int playHumanStage(int stage, uint64_t seed) {
    testing_support::StageRig rig(stage);
    testing_support::HumanBot hands(rig, seed);
    hands.attach();
    rig.startPlay();
    testing_support::runFrames(app::appData().MAXTIME * 1000.0 + 50);
    return rig.ops.score;
}

// Seed set 0 gives the stages the tables have always been measured on; every other set gives
// other stages, to check a tuning on stages it was not chosen on.
std::vector<int> playStages(int stage, Player player, int count, uint64_t seedSet) {
    // Quiet: the placeholder pictures are missing here and every load says so.
    std::freopen("/dev/null", "w", stderr);
    Headless h(seedSet * 1000000 + uint64_t(stage) * 1000 + uint64_t(player) + 1);
    std::vector<int> scores;
    for (int i = 0; i < count; ++i)
        scores.push_back(player == HUMAN ? playHumanStage(stage, seedSet * 10000000 +
                                                                     uint64_t(stage) * 100000 + uint64_t(i))
                                         : testing_support::playStage(stage, player == BOT));
    return scores;
}

// Each table and player in a process of its own (the runtime is one per process), up to `jobs` at
// a time.
void printMedians(int count, uint64_t seedSet, int jobs) {
    struct Job {
        int stage;
        Player player;
        int fd = -1;
        pid_t pid = -1;
    };
    std::vector<Job> all;
    for (int stage = 1; stage <= 3; ++stage)
        for (Player player : {BOT, NEVER_FLIPPING, HUMAN})
            all.push_back({stage, player});
    auto start = [&](Job& j) {
        int p[2];
        if (pipe(p) != 0) return;
        j.pid = fork();
        if (j.pid == 0) {
            close(p[0]);
            std::vector<int> s = playStages(j.stage, j.player, count, seedSet);
            for (int v : s)
                if (write(p[1], &v, sizeof v) != sizeof v) _exit(1);
            _exit(0);
        }
        close(p[1]);
        j.fd = p[0];
    };
    std::map<std::pair<int, Player>, std::vector<int>> scores;
    for (size_t i = 0; i < all.size() && int(i) < jobs; ++i)
        start(all[i]);
    for (size_t i = 0; i < all.size(); ++i) {
        Job& j = all[i];
        if (j.fd < 0) continue;
        int v;
        while (read(j.fd, &v, sizeof v) == sizeof v)
            scores[{j.stage, j.player}].push_back(v);
        close(j.fd);
        waitpid(j.pid, nullptr, 0);
        if (i + size_t(jobs) < all.size()) start(all[i + size_t(jobs)]);
    }
    const int thresholds[3] = {app::AppData{}.LEVEL1, app::AppData{}.LEVEL2, 0};
    std::printf("Medians of %d stages of 30 s, seed set %llu (threshold: stage 1 %d, stage 2 %d, stage 3 "
                "none), with\n"
                "how many cleared the threshold and a fingerprint of every score:\n",
                count, (unsigned long long)seedSet, thresholds[0], thresholds[1]);
    for (int stage = 1; stage <= 3; ++stage)
        for (Player player : {BOT, NEVER_FLIPPING, HUMAN}) {
            const auto& v = scores[{stage, player}];
            const long cleared =
                std::count_if(v.begin(), v.end(), [&](int x) { return x >= thresholds[stage - 1]; });
            std::printf("  stage %d, %-14s %5d   cleared %3ld of %3zu   scores %016llx\n", stage,
                        PLAYER_NAMES[player], median(v), cleared, v.size(), (unsigned long long)digest(v));
        }
    // A ball left alone should earn clearly less than a person's play.
    for (int stage = 1; stage <= 3; ++stage) {
        const int person = median(scores[{stage, HUMAN}]), idle = median(scores[{stage, NEVER_FLIPPING}]);
        std::printf("  stage %d: never flipping scores %3d %% of the human-like median\n", stage,
                    person > 0 ? int(std::lround(100.0 * idle / person)) : 0);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// ---------- ours ----------

struct OurTable {
    explicit OurTable(int stage, int balls) : h(1), rig(stage, balls), balls(balls) {
        rig.startWorld(); // no clock, no spawns of the stage's own: the schedule below brings balls
    }
    void step(int64_t i) {
        if (i % FLAP_EVERY == 0) {
            const bool up = (i / FLAP_EVERY) % 2 == 0;
            up ? rig.flippers.flipLeftFlipper() : rig.flippers.lowerLeftFlipper();
            up ? rig.flippers.flipRightFlipper() : rig.flippers.lowerRightFlipper();
        }
        for (int k = 0; k < balls; ++k) {
            BodyId b = rig.ops.slot(size_t(k));
            if (!b) {
                rig.ops.addBall(size_t(k), spawnPoint(k), spawnVelocity(k));
            } else if (i % RESPAWN_EVERY == 0) {
                rig.physics->setPosition(b, spawnPoint(k));
                rig.physics->setLinearVelocity(b, spawnVelocity(k));
            }
        }
        rig.physics->advance(1000 * Physics::STEP_SECONDS);
    }
    int contacts() const { return rig.ops.score; } // points: proof the balls are in play
    Headless h;
    StageRig rig;
    int balls;
};

// ---------- bare Box2D ----------

// Tuned as ours is: a contact filter that leaves out flipper-table pairs, and the objects (kinematic,
// at rest) marked asleep before each step, so that both worlds do the same work; plain: Box2D as it
// comes, everything meeting and every object an island of its own each step, as ours was before.
struct BareTable : b2ContactListener, b2ContactFilter {
    b2World world{b2Vec2(0, 12)};
    b2Body* table = nullptr;
    std::vector<b2Body*> flippers;
    std::vector<b2Body*> balls;
    std::vector<b2RevoluteJoint*> joints;
    std::vector<b2Body*> takers; // drain, goal and hold
    std::vector<b2Body*> taken;
    int begun = 0;

    static b2Vec2 m(Vec2 v) { return {v.x / S, v.y / S}; }
    void BeginContact(b2Contact* c) override {
        ++begun;
        b2Body* a = c->GetFixtureA()->GetBody();
        b2Body* b = c->GetFixtureB()->GetBody();
        auto is = [](const std::vector<b2Body*>& v, b2Body* x) {
            return std::find(v.begin(), v.end(), x) != v.end();
        };
        if (is(takers, a) && is(balls, b)) taken.push_back(b);
        if (is(takers, b) && is(balls, a)) taken.push_back(a);
    }

    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override {
        if (!b2ContactFilter::ShouldCollide(a, b)) return false;
        auto flipper = [&](b2Fixture* f) {
            return std::find(flippers.begin(), flippers.end(), f->GetBody()) != flippers.end();
        };
        return !((a->GetBody() == table && flipper(b)) || (b->GetBody() == table && flipper(a)));
    }

    b2Body* body(b2BodyType type, Vec2 at, float rotation = 0, bool bullet = false) {
        b2BodyDef bd;
        bd.type = type;
        bd.position = m(at);
        bd.angle = rotation * DEG;
        bd.bullet = bullet;
        return world.CreateBody(&bd);
    }
    static void fixtures(b2Body* b, const std::vector<FixtureDef>& defs) {
        for (const FixtureDef& f : defs) {
            b2PolygonShape shape;
            std::vector<b2Vec2> ps;
            for (Vec2 v : f.vertices)
                ps.push_back(m(v));
            shape.Set(ps.data(), int32(ps.size()));
            b2FixtureDef fd;
            fd.shape = &shape;
            fd.density = f.density;
            fd.friction = f.friction;
            fd.restitution = f.bounce;
            fd.isSensor = f.isSensor;
            b->CreateFixture(&fd);
        }
    }

    std::vector<b2Body*> objects;
    bool tuned;

    BareTable(int stage, int count, bool tuned) : tuned(tuned) {
        const app::AppData& a = app::createAppData("Win", 320, 570, app::Settings{});
        const Vec2 c{float(a.xCo), float(a.yCo)};
        world.SetAllowSleeping(false);
        world.SetContactListener(this);
        if (tuned) world.SetContactFilter(this);
        table = body(b2_staticBody, c);
        fixtures(table, play::tableShapes(stage, 0.5).get("pinballMachinePhysics"));
        for (const auto& [kind, at] : play::objectPositions(stage)) {
            const char* name = play::kindName(kind);
            b2Body* o = body(b2_kinematicBody, {c.x + at.x, c.y + at.y});
            fixtures(o, play::objectShapes(name, 0.5).get(name));
            objects.push_back(o);
            if (kind == play::ObjectKind::Goal || kind == play::ObjectKind::Hold) takers.push_back(o);
        }
        b2Body* drain = body(b2_staticBody, {c.x, c.y + 180});
        fixtures(drain, {FixtureDef{.vertices = {{-160, -5}, {160, -5}, {160, 5}, {-160, 5}}}});
        takers.push_back(drain);
        const auto& pivots = *play::pivotPositions(stage);
        for (int i = 0; i < 4; ++i) {
            const play::FlipperPlacement& pl = play::flipperPlacement(i);
            const Vec2 pv{c.x + pivots[size_t(i)].x, c.y + pivots[size_t(i)].y};
            const float s = (i < 2 ? 15.f : 12.f) / 4, sign = i % 2 == 0 ? -1.f : 1.f;
            b2Body* pivot = body(b2_staticBody, pv);
            fixtures(pivot, {FixtureDef{.vertices = {{sign * s, -s}, {s, s}, {-s, s}}}});
            b2Body* flipper =
                body(b2_dynamicBody, {pv.x + pl.offset.x, pv.y + pl.offset.y}, pl.startRotation);
            fixtures(flipper, play::objectShapes(pl.name, 0.5).get(pl.name));
            flippers.push_back(flipper);
            b2RevoluteJointDef jd;
            jd.Initialize(pivot, flipper, m(pv));
            jd.enableMotor = true;
            jd.maxMotorTorque = 500;
            jd.enableLimit = true;
            jd.lowerAngle = pl.lower * DEG;
            jd.upperAngle = pl.upper * DEG;
            joints.push_back(static_cast<b2RevoluteJoint*>(world.CreateJoint(&jd)));
        }
        for (int k = 0; k < count; ++k) {
            b2Body* ball = body(b2_dynamicBody, spawnPoint(k), 0, true);
            b2CircleShape circle;
            circle.m_radius = float(a.ballRadius) / S;
            b2FixtureDef fd;
            fd.shape = &circle;
            fd.density = 0.1f;
            fd.friction = 0.2f;
            ball->CreateFixture(&fd);
            balls.push_back(ball);
        }
    }
    void step(int64_t i) {
        if (i % FLAP_EVERY == 0) {
            const bool up = (i / FLAP_EVERY) % 2 == 0;
            const float flip = float(app::AppData{}.flipperFlipSpeed),
                        lower = float(app::AppData{}.flipperLowerSpeed);
            for (int j = 0; j < 4; ++j) {
                const float raise = play::flipperPlacement(j).raiseSign;
                joints[size_t(j)]->SetMotorSpeed((up ? raise * flip : -raise * lower) * DEG);
            }
        }
        for (size_t k = 0; k < balls.size(); ++k)
            if (i % RESPAWN_EVERY == 0 || std::find(taken.begin(), taken.end(), balls[k]) != taken.end()) {
                balls[k]->SetTransform(m(spawnPoint(int(k))), 0);
                balls[k]->SetLinearVelocity(m(spawnVelocity(int(k))));
            }
        taken.clear();
        if (tuned)
            for (b2Body* o : objects)
                o->SetAwake(false);
        world.Step(float(Physics::STEP_SECONDS), Physics::VELOCITY_ITERATIONS, Physics::POSITION_ITERATIONS);
    }
    int contacts() const { return begun; }
};

template <class World, class... Extra> void runSteps(benchmark::State& state, Extra... extra) {
    const int stage = int(state.range(0)), count = int(state.range(1));
    auto w = std::make_unique<World>(stage, count, extra...);
    int64_t i = 0;
    for (auto _ : state)
        w->step(i++);
    state.counters["activity"] = double(w->contacts());
    state.SetLabel("stage " + std::to_string(stage) + ", " + std::to_string(count) +
                   (count == 1 ? " ball" : " balls"));
}

void BM_OurTableStep(benchmark::State& state) {
    runSteps<OurTable>(state);
}
void BM_BareTableStep(benchmark::State& state) {
    runSteps<BareTable>(state, true);
}
void BM_PlainBox2DTableStep(benchmark::State& state) {
    runSteps<BareTable>(state, false);
}

void args(benchmark::internal::Benchmark* b) {
    for (int stage = 1; stage <= 3; ++stage)
        for (int balls = 1; balls <= 3; ++balls)
            b->Args({stage, balls});
}
// The best of three repetitions counts: a cold first run is slower for both.
BENCHMARK(BM_OurTableStep)->Apply(args)->Iterations(STEPS)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareTableStep)->Apply(args)->Iterations(STEPS)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainBox2DTableStep)
    ->Apply(args)
    ->Iterations(STEPS)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    int stages = 100, jobs = 9;
    uint64_t seedSet = 0;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--stages=", 9) == 0)
            stages = std::max(0, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--seed-set=", 11) == 0)
            seedSet = std::strtoull(argv[i] + 11, nullptr, 10);
        else if (std::strncmp(argv[i], "--jobs=", 7) == 0)
            jobs = std::max(1, std::atoi(argv[i] + 7));
        else
            rest.push_back(argv[i]);
    }
    if (stages > 0) printMedians(stages, seedSet, jobs);
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    BestStepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / bare Box2D tuned the same way, time per step (and plain Box2D, untuned):\n");
    for (int stage = 1; stage <= 3; ++stage)
        for (int balls = 1; balls <= 3; ++balls) {
            const std::string key = "/" + std::to_string(stage) + "/" + std::to_string(balls);
            const double ours = reporter.best("BM_OurTableStep" + key),
                         bare = reporter.best("BM_BareTableStep" + key),
                         plain = reporter.best("BM_PlainBox2DTableStep" + key);
            if (ours < 0 || bare < 0) continue;
            std::printf("  stage %d, %d ball%s: %6.2f us / %6.2f us = %.2f", stage, balls,
                        balls == 1 ? " " : "s", ours / 1000, bare / 1000, ours / bare);
            if (plain > 0) std::printf("   (plain %6.2f us, %.1fx ours)", plain / 1000, plain / ours);
            std::printf("\n");
        }
    benchmark::Shutdown();
}
