#pragma once
// A bare stage for the table's checks: the world, the table, the flippers, the objects and a
// stand-in for the stage's ball rules (ball set, spawn point, drain and respawn delays), played on
// the world's own steps, and a player with a person's reactions. Shared by the
// tests and bench/table_bench.
#include "play/StageOps.h"
#include "play/bot.h"
#include "play/bumpers.h"
#include "play/flippers.h"
#include "play/gameData.h"
#include "play/shapes/flipperPlacement.h"
#include "play/shapes/shapes.h"
#include "play/table.h"

#include "app/appData.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace testing_support {

// The stage rules the table relies on, kept simple: slots, spawn, drain, a clock of whole seconds.
class FakeStage : public play::StageOps {
  public:
    // slots: the stage's own set size unless given (the soundness checks run many balls at once).
    FakeStage(int stage, platform::Physics& physics, platform::Handle<platform::Group> ballLayer,
              int slots = 0)
        : stage_(stage), physics_(physics), ballLayer_(ballLayer),
          slots_(size_t(slots > 0 ? slots : std::clamp(stage, 1, 3))) {}

    int stageNumber() const override { return stage_; }
    bool playing() const override { return playing_; }
    int timeLeft() const override { return timeLeft_; }
    void addScore(int points) override { score += points; }
    void recordDrop() override {
        ++play::gameData().COUNTDROP;
        play::gameData().ARRAYTIMEDROP.push_back(timeLeft_);
    }
    void spawnBall() override {
        if (!playing_) return;
        ++setsSpawned;
        // Highest slot first, as the stage makes them.
        for (size_t k = slots_.size(); k-- > 0;) {
            const app::AppData& a = app::appData();
            float x = float(a.xCo) + float(platform::rt().random(-30, 30));
            addBall(k, {x, float(a.yCo) - 100}, {0, 0});
        }
        effects.push_back(NEW_BALL_EFFECT);
    }
    size_t slotCount() const { return slots_.size(); }
    platform::BodyId slot(size_t k) const { return k < slots_.size() ? slots_[k] : platform::BodyId{}; }
    bool releaseBall(platform::BodyId ball) override {
        for (platform::BodyId& slot : slots_)
            if (slot == ball) {
                platform::Ref obj = physics_.object(ball);
                physics_.removeBody(ball);
                platform::remove(platform::Handle<platform::DisplayObject>(obj));
                slot = {};
                ++released;
            }
        return std::none_of(slots_.begin(), slots_.end(), [](platform::BodyId b) { return bool(b); });
    }
    std::vector<platform::BodyId> ballsInPlay() const override {
        std::vector<platform::BodyId> out;
        for (platform::BodyId b : slots_)
            if (b) out.push_back(b);
        return out;
    }
    void playEffect(int code) override { effects.push_back(code); }

    void setPlaying(bool on) { playing_ = on; }
    void setTimeLeft(int t) { timeLeft_ = t; }

    // A ball in a slot at a point with a velocity, as the stage makes them (slot from 0).
    platform::BodyId addBall(size_t slot, platform::Vec2 at, platform::Vec2 velocity) {
        if (slot >= slots_.size()) return {};
        if (slots_[slot]) releaseBall(slots_[slot]);
        const app::AppData& a = app::appData();
        auto img = platform::newImage(ballLayer_, "assets/game/ball.png");
        img->setScale(float(a.resolutionScale / 2), float(a.resolutionScale / 2));
        img->setPosition(at.x, at.y);
        platform::FixtureDef f;
        f.density = 0.1f;
        f.friction = 0.2f;
        f.bounce = 0;
        f.radius = float(a.ballRadius);
        platform::BodyId b = physics_
                                 .addBody(img, {.type = platform::BodyType::Dynamic,
                                                .fixtures = {f},
                                                .bullet = true,
                                                .angularDamping = 0,
                                                .tag = play::TAG_BALL})
                                 .id;
        physics_.setLinearVelocity(b, velocity);
        slots_[slot] = b;
        return b;
    }

    // The drain: full width, 10 high, 180 below the centre. Stage 1 respawns after every drop,
    // the others once every slot is empty.
    void buildDrain(platform::Handle<platform::Group> view) {
        const app::AppData& a = app::appData();
        auto drain = platform::newRect(view, float(a.xCo), float(a.yCo) + 180, float(a.sWidth), 10);
        drain->isVisible = false;
        platform::FixtureDef f;
        const float w = float(a.sWidth) / 2;
        f.vertices = {{-w, -5}, {w, -5}, {w, 5}, {-w, 5}};
        drainBody =
            physics_
                .addBody(drain, {.type = platform::BodyType::Static, .fixtures = {f}, .tag = play::TAG_DRAIN})
                .id;
        physics_.onCollision(drainBody, [this, drain](const platform::CollisionEvent& e) {
            if (e.phase != platform::ContactPhase::Began || e.otherTag != play::TAG_BALL) return;
            if (std::find(slots_.begin(), slots_.end(), e.other) == slots_.end()) return;
            recordDrop();
            playEffect(-1);
            ++drained;
            bool empty = releaseBall(e.other);
            if (stage_ == 1 || empty)
                physics_.after(800, platform::Owner::of(drain), [this] { spawnBall(); });
        });
    }

    static constexpr int NEW_BALL_EFFECT = 9999; // stands for the new-ball sound in the log
    int score = 0;
    int setsSpawned = 0, drained = 0, released = 0;
    std::vector<int> effects;
    platform::BodyId drainBody;

  private:
    int stage_;
    platform::Physics& physics_;
    platform::Handle<platform::Group> ballLayer_;
    std::vector<platform::BodyId> slots_;
    bool playing_ = false;
    int timeLeft_ = 30;
};

// One stage's table, built in the stage's display order, paused until play().
struct StageRig {
    explicit StageRig(int stage, int slots = 0)
        : view(platform::newGroup(platform::rt().stage().scenesLayer())),
          physics(std::make_unique<platform::Physics>(platform::Owner::of(view))),
          ballLayer(platform::newGroup(view)),
          ops(stage, *physics, ballLayer, slots), ctx{physics.get(), view, &ops}, table(ctx), flippers(ctx),
          objects(ctx) {
        play::setUpWorld(*physics);
        flippers.setUpFlipperButtons();
        table.setUpTable();
        ops.buildDrain(view);
        flippers.setUpFlippers(flippers.setUpBottomBallCatchers());
        objects.initCollisionObjects();
        view->insert(ballLayer);
    }
    ~StageRig() {
        clock = {};
        bot.reset();
        physics.reset();
        platform::remove(view);
    }

    // The countdown's part for the table: world on, flippers to rest.
    void startWorld() {
        physics->start();
        flippers.lowerRightFlipper();
        flippers.lowerLeftFlipper();
    }
    // Then play with the stage's clock: timeLeft from 30 down, play and the world stop at 0.
    void startPlay(bool withBalls = true) {
        startWorld();
        play::gameData().reset();
        ops.setPlaying(true);
        ops.setTimeLeft(app::appData().MAXTIME);
        flippers.startInputs();
        if (withBalls) ops.spawnBall();
        clock = physics->every(
            1000, platform::Owner::of(view),
            [this](int k) {
                ops.setTimeLeft(app::appData().MAXTIME - k);
                if (k >= app::appData().MAXTIME) {
                    ops.setPlaying(false);
                    physics->pause();
                }
            },
            app::appData().MAXTIME);
    }
    void addBot() {
        bot = std::make_unique<play::Bot>(flippers, ops, *physics);
        bot->attach(platform::Owner::of(view));
    }

    platform::Handle<platform::Group> view;
    std::unique_ptr<platform::Physics> physics;
    platform::Handle<platform::Group> ballLayer;
    FakeStage ops;
    play::PlayContext ctx;
    play::Table table;
    play::Flippers flippers;
    play::CollisionObjects objects;
    std::unique_ptr<play::Bot> bot;
    std::optional<platform::TimerId> clock;
};

// A player with a person's hands. A ball that comes into a flipper's reach (the ring its tip sweeps
// between rest and raised, grown by the ball and the flipper's face) is answered by pressing that
// half REACTION_MS later, uniformly spread by REACTION_SPREAD_MS either way; one answer in
// MISS_EVERY is missed. A press is held HOLD_MS, then let go; a ball still in reach then counts as
// coming in anew. The same seed gives the same hands.
class HumanBot {
  public:
    static constexpr double REACTION_MS = 150, REACTION_SPREAD_MS = 40, HOLD_MS = 200;
    static constexpr int MISS_EVERY = 10;

    HumanBot(StageRig& rig, uint64_t seed) : rig_(rig), rng_(seed) {
        const double scale = app::appData().resolutionScale;
        for (int i = 0; i < 4; ++i) {
            const char* name = play::flipperPlacement(i).name;
            const platform::Vec2 pivot = play::pivotInPicture(i);
            for (const platform::FixtureDef& f : play::objectShapes(name, scale).get(name))
                for (platform::Vec2 v : f.vertices)
                    length_[size_t(i)] =
                        std::max(length_[size_t(i)], std::hypot(v.x - pivot.x, v.y - pivot.y));
        }
    }
    // Looks after every step of the world, as the bot does.
    void attach() {
        platform::Physics* physics = rig_.physics.get();
        physics->every(platform::Physics::STEP_SECONDS * 1000, platform::Owner::of(rig_.view),
                       [this, physics](int) {
                           update(double(physics->stepCount()) * platform::Physics::STEP_SECONDS * 1000);
                       });
    }

  private:
    static constexpr float DEG = 3.14159265f / 180.f;
    struct Side {
        std::optional<double> pressAt;
        bool down = false;
        double downSince = 0;
    };

    // In the flipper's mirrored frame (left and right alike): rest at +30, raised at 0 or -15.
    bool inReach(int i, platform::Vec2 ball) const {
        const platform::Handle<platform::RectShape>& pivot = rig_.flippers.pivot(i).object;
        if (!pivot) return false;
        const float ballRadius = float(app::appData().ballRadius), face = 6;
        const float dx = ball.x - pivot->x, dy = ball.y - pivot->y, r = std::hypot(dx, dy);
        if (r < ballRadius || r > length_[size_t(i)] + ballRadius + 2) return false;
        const float mirrored = (i % 2 == 0 ? 1.f : -1.f) * dx;
        const float angle = std::atan2(dy, mirrored) / DEG;
        const play::FlipperPlacement& pl = play::flipperPlacement(i);
        const float rest = std::fabs(pl.startRotation), raised = rest - (pl.upper - pl.lower);
        const float over = std::asin(std::min(1.f, (ballRadius + face) / r)) / DEG;
        return angle >= raised - over && angle <= rest + 5;
    }

    void press(int side, bool down, double now) {
        Side& s = sides_[size_t(side)];
        if (s.down == down) return;
        s.down = down;
        s.downSince = now;
        rig_.flippers.press(side == 1, down);
    }

    void answer(int side, double now) {
        Side& s = sides_[size_t(side)];
        if (s.pressAt || s.down) return; // already answering
        if (std::uniform_int_distribution<int>(1, MISS_EVERY)(rng_) == 1) return;
        s.pressAt = now + std::uniform_real_distribution<double>(REACTION_MS - REACTION_SPREAD_MS,
                                                                 REACTION_MS + REACTION_SPREAD_MS)(rng_);
    }

    void update(double now) {
        if (!rig_.ops.playing()) {
            press(0, false, now);
            press(1, false, now);
            sides_ = {};
            return;
        }
        std::map<std::pair<uint32_t, int>, bool> seen;
        for (platform::BodyId ball : rig_.ops.ballsInPlay()) {
            const platform::Vec2 at = rig_.physics->position(ball);
            for (int i = 0; i < 4; ++i) {
                const bool in = inReach(i, at);
                const std::pair<uint32_t, int> key{ball.slot * 1000003u + ball.gen, i};
                if (in && !seen_[key]) answer(i % 2, now);
                seen[key] = in;
            }
        }
        seen_.swap(seen);
        for (int side = 0; side < 2; ++side) {
            Side& s = sides_[size_t(side)];
            if (s.pressAt && now >= *s.pressAt) {
                s.pressAt.reset();
                press(side, true, now);
            } else if (s.down && now - s.downSince >= HOLD_MS) {
                press(side, false, now);
                for (auto& [key, in] : seen_)
                    if (key.second % 2 == side) in = false; // still there: seen anew
            }
        }
    }

    StageRig& rig_;
    std::mt19937_64 rng_;
    std::array<float, 4> length_{};
    std::array<Side, 2> sides_{};
    std::map<std::pair<uint32_t, int>, bool> seen_;
};

// Runs the loop in frames of the driver's size.
inline void runFrames(double ms) {
    const double end = platform::rt().now() + ms;
    while (platform::rt().now() < end - 1e-9)
        platform::rt().step(std::min(1000.0 / 60.0, end - platform::rt().now()));
}

// One whole stage of play from its first ball: its score.
inline int playStage(int stage, bool withBot) {
    StageRig rig(stage);
    if (withBot) rig.addBot();
    rig.startPlay();
    runFrames(app::appData().MAXTIME * 1000.0 + 50);
    return rig.ops.score;
}

} // namespace testing_support
