#pragma once
// Plays a recorded stage again with the game's own simulation, headless and undrawn, and says what
// the stage's report would have held. It owns a platform runtime of its own, of which a process
// holds one at a time: construct and use it on one thread, the thread that does nothing else with
// the platform.
#include "server/Replay.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace server {

struct ReplayedStage {
    std::string detail;     // the detail text the stage's report would carry
    std::int64_t total = 0; // its points
    std::int64_t ticks = 0; // steps of play it ran
};

class StageReplayer {
  public:
    // nullptr, with why in error, when the platform cannot give one (another runtime is live).
    static std::unique_ptr<StageReplayer> create(std::string& error);
    ~StageReplayer();
    StageReplayer(const StageReplayer&) = delete;
    StageReplayer& operator=(const StageReplayer&) = delete;

    // The stage the replay's seed and changes give on its content area; nullopt with why in error
    // for a replay the simulation cannot run (a changes text that does not decode, an unknown
    // area) or one that does not come to its end within the stage's steps.
    std::optional<ReplayedStage> play(const StageReplay& replay, std::string& error);

  private:
    struct Impl;
    explicit StageReplayer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace server
