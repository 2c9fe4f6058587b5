#pragma once
// One stage as a simulation: the world, the table and its objects, the flippers, the balls, the
// stage's clock and its generator, on the world's fixed steps. Nothing here draws or sounds: the
// stage scene drives it and shows what it tells, and the campaign server runs it headless to play
// a recorded stage again. It needs the current runtime (display objects carry the bodies) and the
// shared record (tuning and the content area), and lives on the event thread.
#include "play/StageOps.h"
#include "play/inputLog.h"

#include "platform/core/Timers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace play {

class Flippers;
class Table;
class CollisionObjects;

// What the simulation tells whoever shows it; any may be empty.
struct StageHooks {
    std::function<void(long long score)> scoreChanged;
    std::function<void(int timeLeft)> timeChanged;
    std::function<void(int code)> effect; // 0 flipper, a score value, -1 drop
    std::function<void()> newBalls;
    // Play is over and the world paused; the stage's lists are in gameData.
    std::function<void()> timeUp;
};

// How a simulation identifies the build that runs it: a replay made by another build is not
// expected to give the same stage.
const char* simulationBuild();

class StageSimulation : public StageOps {
  public:
    // Stage 1 to 3 with its generator seeded; timers and the world belong to owner.
    StageSimulation(int number, uint64_t seed, platform::Handle<platform::Group> view, platform::Owner owner,
                    StageHooks hooks = {});
    ~StageSimulation() override;
    StageSimulation(const StageSimulation&) = delete;
    StageSimulation& operator=(const StageSimulation&) = delete;

    // Built in the stage's display order, with the scene's own layers in between: the flippers'
    // touch zones, then the table (table, drain, pivots and flippers, objects), then the balls' layer.
    void buildTouchZones();
    void buildTable();
    void buildBallLayer();

    uint64_t seed() const { return seed_; }
    // Before the countdown only (no ball has drawn from the generator yet).
    void reseed(uint64_t seed);
    // The world runs and the flippers settle; play starts 3000 ms of steps later with the given
    // changes played instead of the player's (or the player's recorded).
    void startCountdown(std::optional<std::vector<FlipperChange>> replay = std::nullopt);

    // ---- stage operations of the table objects ----
    int stageNumber() const override { return number_; }
    bool playing() const override { return playing_; }
    int timeLeft() const override { return timeLeft_; }
    void addScore(int points) override;
    void recordDrop() override;
    void spawnBall() override;
    bool releaseBall(platform::BodyId ball) override;
    std::vector<platform::BodyId> ballsInPlay() const override;
    void playEffect(int code) override;

    long long score() const { return score_; }
    // The stage's seed and the changes recorded (or replayed) since play started.
    InputLog inputs() const;
    // Where each ball in play is drawn.
    std::vector<platform::Vec2> ballPositions() const;

    platform::Physics& physics() { return *physics_; }
    Flippers& flippers() { return *flippers_; }

    // Play stops and the world with it: bodies go, pictures stay. Idempotent.
    void removePhysics();
    // Everything built goes, pictures included; pending timers then never act. Idempotent.
    void clear();

  private:
    struct Slot {
        platform::BodyId body;
        platform::Handle<platform::Image> image;
        explicit operator bool() const { return bool(body); }
    };
    void addBall(size_t slot);
    void onDrain(const platform::CollisionEvent& e);
    void startPlay();
    void tick(int k);
    bool alive() const { return !cleared_; }

    int number_;
    uint64_t seed_;
    std::mt19937_64 rng_;
    platform::Handle<platform::Group> view_;
    platform::Owner owner_;
    StageHooks hooks_;
    int timeLeft_ = 30;
    bool playing_ = false, cleared_ = false;
    long long score_ = 0;
    std::vector<Slot> slots_;
    platform::TimerId clock_; // on the world's steps
    std::optional<std::vector<FlipperChange>> replay_;
    // Members are destroyed in reverse order: every table object goes before the world it lives in.
    std::unique_ptr<platform::Physics> physics_;
    std::unique_ptr<Flippers> flippers_;
    std::unique_ptr<Table> table_;
    std::unique_ptr<CollisionObjects> objects_;
    platform::Handle<platform::Group> ballLayer_;
    platform::Handle<platform::RectShape> drain_;
    platform::BodyId drainBody_;
    std::shared_ptr<bool> token_ = std::make_shared<bool>(true); // gone with the simulation
};

} // namespace play
