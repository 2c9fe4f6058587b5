/*
 * Plays stored stage recordings again on a background thread and stores a verdict for each. The
 * loop claims a replay from the store, judges it, records the verdict, logs a line and claims
 * again at once; it sleeps only when nothing was claimed or the store failed. Other threads reach
 * it through two flags under one mutex and a condition variable, so a signal given while a replay
 * is being played is still seen at the next wait.
 */
#include "server/ReplayWorker.h"

#include "server/StageReplayer.h"

#include <chrono>
#include <exception>

namespace server {

// A replay that cannot be read or played is a mismatch from tick 0. Otherwise the details are
// compared first and the totals only when the details agree, so a wrong total never hides the tick
// where the two stages part.
ReplayJudgement judgeReplay(StageReplayer& replayer, const PendingReplay& pending) {
    ReplayJudgement out;
    std::string problem;
    StageReplay replay;
    auto read = readReplay(pending.stage, pending.replay.seed, pending.replay.changesHex, pending.replay.area,
                           pending.replay.build, problem);
    if (!read) {
        out.verdict = Verdict::Mismatched;
        out.firstTick = 0;
        out.reason = "the replay cannot be played: " + problem;
        return out;
    }
    auto played = replayer.play(*read, problem);
    if (!played) {
        out.verdict = Verdict::Mismatched;
        out.firstTick = 0;
        out.reason = "the replay cannot be played: " + problem;
        return out;
    }
    out = compareDetails(pending.detail, played->detail);
    if (out.verdict == Verdict::Verified && played->total != pending.total) {
        out.verdict = Verdict::Mismatched;
        out.firstTick = played->ticks;
        out.reason = "the report's total is not its detail's";
    }
    return out;
}

ReplayWorker::ReplayWorker(Store& store, std::function<std::int64_t()> clock,
                           std::function<void(const std::string&)> log)
    : store_(store), clock_(std::move(clock)), log_(std::move(log)) {}

ReplayWorker::~ReplayWorker() {
    stop();
}

void ReplayWorker::start(int pollMs) {
    // A second call while the thread is joinable does nothing; assigning over a joinable
    // std::thread would end the process.
    if (thread_.joinable()) return;
    thread_ = std::thread([this, pollMs] { run(pollMs); });
}

void ReplayWorker::poke() {
    {
        std::lock_guard lock(mutex_);
        poked_ = true;
    }
    wake_.notify_one();
}

void ReplayWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void ReplayWorker::run(int pollMs) {
    std::string error;
    // The simulation's runtime lives on this thread only, for the worker's whole life.
    std::unique_ptr<StageReplayer> replayer = StageReplayer::create(error);
    if (!replayer) {
        log_("replays: " + error + "; they wait unplayed");
        return;
    }
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Checked between replays, so stop waits for no more than the one under way.
            if (stopping_) return;
        }
        auto claimed = store_.claimReplay(clock_());
        if (claimed && *claimed) {
            const PendingReplay& p = **claimed;
            const auto started = std::chrono::steady_clock::now();
            ReplayJudgement j;
            try {
                j = judgeReplay(*replayer, p);
            } catch (const std::exception& e) {
                // Whatever went wrong, the report is marked, never left to be taken again forever.
                j = {Verdict::Mismatched, std::string("the replay could not be played: ") + e.what(), 0};
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            // Only an empty result is a store failure; false means the report had no pending
            // replay left to mark.
            if (!store_.recordVerdict(p.reportId, j, clock_()))
                log_("replays: report " + std::to_string(p.reportId) +
                     ": store failed: " + store_.lastError());
            ++judged_;
            std::string line =
                "replay of report " + std::to_string(p.reportId) + ": " + verdictText(j.verdict);
            if (j.verdict == Verdict::Mismatched)
                line += " from tick " + std::to_string(j.firstTick) + " (" + j.reason + ")";
            char took[32];
            std::snprintf(took, sizeof took, " %.1fms", ms);
            log_(line + took);
            continue;
        }
        if (!claimed) log_("replays: store failed: " + store_.lastError());
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so a poke that came during the claim returns at
        // once. A timeout leads back to a claim as well.
        wake_.wait_for(lock, std::chrono::milliseconds(pollMs), [this] { return poked_ || stopping_; });
        poked_ = false;
    }
}

} // namespace server
