/*
 * Runs a recorded stage through the game's simulation without drawing and returns the detail,
 * total and length it gives. One platform runtime is built at creation and used for every replay;
 * each play sets up the game data for its content area, hands the recorded changes to a fresh
 * simulation and steps frames until the stage says its time is up. The game data is global and
 * reset for each replay, so plays must follow one another, and the result is read before the
 * simulation is cleared.
 */
#include "server/StageReplayer.h"

#include "app/appData.h"
#include "play/gameData.h"
#include "play/inputLog.h"
#include "play/scoreReport.h"
#include "play/stageSimulation.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/physics/Physics.h"

#include <stdexcept>

namespace server {

struct StageReplayer::Impl {
    std::unique_ptr<platform::Runtime> runtime;
};

StageReplayer::StageReplayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StageReplayer::~StageReplayer() = default;

std::unique_ptr<StageReplayer> StageReplayer::create(std::string& error) {
    platform::RuntimeOptions o;
    o.device = *platform::deviceProfile("desktop");
    o.contentWidth = 320;
    o.contentHeight = 570;
    o.headless = true;
    // Nothing is drawn: no picture is read, and the bodies never needed one.
    o.assetDir = "/nonexistent";
    auto impl = std::make_unique<Impl>();
    try {
        impl->runtime = std::make_unique<platform::Runtime>(o);
    } catch (const std::logic_error& e) {
        error = std::string("no runtime for replays: ") + e.what();
        return nullptr;
    }
    return std::unique_ptr<StageReplayer>(new StageReplayer(std::move(impl)));
}

std::optional<ReplayedStage> StageReplayer::play(const StageReplay& replay, std::string& error) {
    int width = 0, height = 0;
    if (!isKnownContentArea(replay.area, &width, &height)) {
        error = "not a content area of the game";
        return std::nullopt;
    }
    std::vector<play::FlipperChange> changes;
    if (!play::decodeChanges(replay.changes, changes, error)) return std::nullopt;

    platform::Runtime& rt = *impl_->runtime;
    // The tuning and the table's place as the game has them on that content area.
    app::AppData& a = app::createAppData("Win", width, height, app::Settings{});
    // Without the reset, what the replay before left in the global game data would count into this
    // one.
    play::gameData().reset();
    auto view = platform::newGroup(rt.stage().scenesLayer());
    std::optional<ReplayedStage> out;
    {
        play::StageHooks hooks;
        bool over = false;
        // over is declared before sim, so the reference this hook holds outlives the simulation.
        hooks.timeUp = [&over] { over = true; };
        play::StageSimulation sim(replay.stage, replay.seed, view, platform::Owner::of(view),
                                  std::move(hooks));
        sim.buildTouchZones();
        sim.buildTable();
        sim.buildBallLayer();
        sim.startCountdown(std::move(changes));
        // The countdown, the stage and a second to spare, in frames of the most steps a frame takes:
        // whatever the changes say, the stage's own clock ends it.
        const double frameMs =
            platform::Physics::MAX_STEPS_PER_FRAME * platform::Physics::STEP_SECONDS * 1000;
        // With a MAXTIME of 30 this is 34000 ms; reaching it without timeUp is an error, not a
        // short result.
        const double limitMs = (3 + a.MAXTIME + 1) * 1000.0;
        const uint64_t firstStep = sim.physics().stepCount();
        for (double t = 0; !over && t < limitMs; t += frameMs)
            rt.step(frameMs);
        if (over) {
            const play::GameData& g = play::gameData();
            ReplayedStage r;
            r.detail = play::detailText(g, play::consistencyValue(g, sim.score()));
            r.total = play::stageTotal(g);
            // The 3000 ms of countdown are taken off, 360 steps at 120 a second, so ticks count
            // from the start of play.
            r.ticks = std::int64_t(sim.physics().stepCount() - firstStep) -
                      std::int64_t(platform::Physics::stepsFor(3000));
            out = std::move(r);
        } else {
            error = "the stage did not come to its end";
        }
        // The simulation is cleared and destroyed inside this block, before the view it was built
        // on is removed.
        sim.clear();
    }
    platform::remove(view);
    rt.settle();
    return out;
}

} // namespace server
