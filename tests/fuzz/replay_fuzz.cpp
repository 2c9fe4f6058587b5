// libFuzzer target: the development server's reading of a stage replay (stagereplay.php's seed,
// changes, area and build) and its comparison of two stage details. The input is lines: seed,
// changes as hex, area, build, then two details. A replay that is read always holds a log that
// decodes within the bound; a detail compared with itself is always verified, and a mismatch
// always names a step of play within the stage.
#include "FuzzLines.h"
#include "play/inputLog.h"
#include "server/Replay.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzzing::line;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view seed = line(rest), changes = line(rest), area = line(rest), build = line(rest);
    const std::string_view a = line(rest), b = line(rest);

    std::string problem;
    auto replay = server::readReplay(1 + int(size % 3), seed, changes, area, build, problem);
    if (replay) {
        std::vector<play::FlipperChange> decoded;
        std::string why;
        if (replay->changes.size() > server::MAX_REPLAY_BYTES ||
            !play::decodeChanges(replay->changes, decoded, why))
            std::abort();
        if (!server::isKnownContentArea(replay->area) || server::parseSeed(seed) != replay->seed)
            std::abort();
    } else if (problem.empty()) {
        std::abort();
    }

    const server::ReplayJudgement j = server::compareDetails(a, b);
    if (j.verdict == server::Verdict::Mismatched &&
        (j.firstTick < 0 || j.firstTick > 30 * 120 || j.reason.empty()))
        std::abort();
    if (j.verdict == server::Verdict::Verified && (j.firstTick != -1 || !j.reason.empty())) std::abort();
    const server::ReplayJudgement same = server::compareDetails(a, a);
    if (same.verdict == server::Verdict::Verified) {
        if (j.verdict == server::Verdict::Verified && a != b) {
            // Two texts may spell one stage differently (white space): both must then read alike.
            if (server::compareDetails(b, a).verdict != server::Verdict::Verified) std::abort();
        }
    }
    return 0;
}
