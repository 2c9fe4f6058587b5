#pragma once
// Plays the stored replays again in the background, off the request path: one thread with the
// game's simulation, taking the waiting replay of the highest run first, so the candidates for a
// week's prize are settled first, and storing each verdict with its reason.
#include "server/Store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace server {

// Plays one claimed replay against its report: the verdict to store.
ReplayJudgement judgeReplay(class StageReplayer& replayer, const PendingReplay& pending);

class ReplayWorker {
  public:
    // The clock and log are the server's; the store outlives the worker.
    ReplayWorker(Store& store, std::function<std::int64_t()> clock,
                 std::function<void(const std::string&)> log);
    ~ReplayWorker();
    ReplayWorker(const ReplayWorker&) = delete;
    ReplayWorker& operator=(const ReplayWorker&) = delete;

    // Starts the thread. It looks for work when poked and every pollMs besides (another server on
    // the same database may have stored it).
    void start(int pollMs = 1000);
    // Something was stored: look now.
    void poke();
    // Finishes the replay under way and joins. Idempotent.
    void stop();
    // Replays judged since start.
    std::uint64_t judged() const { return judged_; }

  private:
    void run(int pollMs);

    Store& store_;
    std::function<std::int64_t()> clock_;
    std::function<void(const std::string&)> log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool poked_ = false, stopping_ = false;
    std::atomic<std::uint64_t> judged_{0};
    std::thread thread_;
};

} // namespace server
