// What the server's replay proof costs: stages recorded by the bot on each table (seeded, as the
// game plays them), then played again by the server's replayer and judged against their reports,
// one after another on one core, as the replay worker does. Per stage: the wall time of one replay
// with its verdict; reports_per_second is how many reports one core settles a second.
#include "BenchMain.h"

#include "app/appData.h"
#include "play/bot.h"
#include "play/flippers.h"
#include "play/gameData.h"
#include "play/inputLog.h"
#include "play/scoreReport.h"
#include "play/stageSimulation.h"
#include "server/ReplayWorker.h"
#include "server/StageReplayer.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// One stage of the bot, straight on the simulation: what its report and replay would hold.
server::PendingReplay recordStage(int stage, uint64_t seed) {
    platform::RuntimeOptions o;
    o.device = *platform::deviceProfile("desktop");
    o.contentWidth = 320;
    o.contentHeight = 570;
    o.assetDir = "/nonexistent";
    platform::Runtime rt(o);
    app::createAppData("Win", 320, 570, app::Settings{});
    play::gameData().reset();
    auto view = platform::newGroup(rt.stage().scenesLayer());
    bool over = false;
    play::StageHooks hooks;
    hooks.timeUp = [&over] { over = true; };
    server::PendingReplay p;
    {
        play::StageSimulation sim(stage, seed, view, platform::Owner::of(view), std::move(hooks));
        sim.buildTouchZones();
        sim.buildTable();
        sim.buildBallLayer();
        play::Bot bot(sim.flippers(), sim, sim.physics());
        bot.attach(platform::Owner::of(view));
        sim.startCountdown();
        while (!over)
            rt.step(1000.0 / 60);
        const play::InputLog log = sim.inputs();
        const play::GameData& g = play::gameData();
        p.stage = stage;
        p.replay = {std::to_string(seed), play::hexText(play::encodeChanges(log.changes)), "320x570",
                    play::simulationBuild()};
        p.detail = play::detailText(g, play::consistencyValue(g, sim.score()));
        p.total = play::stageTotal(g);
        sim.clear();
    }
    platform::remove(view);
    return p;
}

std::map<int, std::vector<server::PendingReplay>>& recorded() {
    static std::map<int, std::vector<server::PendingReplay>> r;
    return r;
}

std::unique_ptr<server::StageReplayer>& replayer() {
    static std::unique_ptr<server::StageReplayer> r;
    return r;
}

void BM_replayStage(benchmark::State& state) {
    const int stage = int(state.range(0));
    const auto& replays = recorded()[stage];
    size_t next = 0, verified = 0;
    for (auto _ : state) {
        const server::ReplayJudgement j = server::judgeReplay(*replayer(), replays[next]);
        verified += j.verdict == server::Verdict::Verified;
        next = (next + 1) % replays.size();
    }
    if (verified != size_t(state.iterations())) {
        state.SkipWithError("a recorded stage was not verified");
        return;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["reports_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_replayStage)->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Recorded first, each on a runtime of its own; the replayer's comes after (one at a time).
    const int perTable = bench::pick(8, 1);
    for (int stage = 1; stage <= 3; ++stage)
        for (int k = 0; k < perTable; ++k)
            recorded()[stage].push_back(recordStage(stage, 1000 * uint64_t(stage) + uint64_t(k)));
    std::string error;
    replayer() = server::StageReplayer::create(error);
    if (!replayer()) {
        std::fprintf(stderr, "replay_bench: %s\n", error.c_str());
        return 1;
    }
    const int status = bench::runAll(argc, argv);
    replayer().reset();
    return status;
}
