#pragma once
// A stage's replay as stagereplay.php carries it (the seed and the flipper changes the game
// recorded), and the verdict of playing it again against the report it belongs to. Pure functions:
// the playing itself is StageReplayer's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// A stage's changes, encoded, are a few hundred bytes; a stage's worth of frantic fingers stays
// under a kilobyte. Anything longer is no stage.
inline constexpr std::size_t MAX_REPLAY_BYTES = 3072;
// Steps of play a second: the world's fixed step.
inline constexpr std::int64_t TICKS_PER_SECOND = 120;

// The content areas the game lays its table out on (width x height): the table's place and the
// drain's width follow them, so a replay runs on the one it was recorded on.
bool isKnownContentArea(std::string_view area, int* width = nullptr, int* height = nullptr);

struct StageReplay {
    int stage = 0;
    std::uint64_t seed = 0;
    std::string changes; // as the game encodes them (bytes)
    std::string area;    // "320x570"
    std::string build;   // the simulation build that recorded it
};

// Reads the form's seed (decimal, 0 to 2^64 - 1), changes (hex of the encoded changes, at most
// MAX_REPLAY_BYTES once decoded, and a log that decodes), area and build. nullopt with why in
// problem (never a field's value) for anything else.
std::optional<StageReplay> readReplay(int stage, std::string_view seed, std::string_view changesHex,
                                      std::string_view area, std::string_view build, std::string& problem);
std::optional<std::uint64_t> parseSeed(std::string_view text);

enum class Verdict { Missing, Pending, Verified, Mismatched };
const char* verdictText(Verdict v); // "missing", "pending", "verified", "mismatched"
std::optional<Verdict> verdictFromText(std::string_view text);

struct ReplayJudgement {
    Verdict verdict = Verdict::Pending;
    std::string reason;          // empty when verified
    std::int64_t firstTick = -1; // the first step of play where they part; -1 when they do not
};

// The report's detail against the replay's: verified when they are the same stage, else mismatched
// at the start of the first second (counted from the start of play) whose hits or drops differ,
// or at the end of play when only the counters differ.
ReplayJudgement compareDetails(std::string_view reported, std::string_view replayed, int maxTime = 30);

} // namespace server
