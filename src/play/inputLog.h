#pragma once
// What a player did in a stage, as the simulation saw it: each change of a flipper half (down or
// up) at the step of play it reached the motors. With the stage's seed it is the whole stage: played
// again, headless and without drawing, it gives the same hits, stamps and score.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace play {

struct FlipperChange {
    uint32_t tick = 0; // steps of play before the change (0: before the first step of play)
    bool right = false;
    bool down = false;
    bool operator==(const FlipperChange&) const = default;
};

struct InputLog {
    int stageNumber = 0;
    uint64_t seed = 0;
    std::vector<FlipperChange> changes; // in the order they happened, ticks never decreasing
    bool operator==(const InputLog&) const = default;
};

// The changes as bytes: each one an unsigned LEB128 number of (ticks since the previous change
// << 2 | right << 1 | down), so a stage of a few hundred presses fits in well under a kilobyte.
std::string encodeChanges(const std::vector<FlipperChange>& changes);
// The reverse; false with the reason (and out untouched) for a truncated or oversized number or a
// tick past 2^32 - 1.
bool decodeChanges(std::string_view bytes, std::vector<FlipperChange>& out, std::string& error);

} // namespace play
