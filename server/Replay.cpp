/*
 * Checks the text of a stage's replay field by field, and judges a report's detail against the one
 * the replay produced. readReplay stops at the first bad field and names it in problem; a
 * StageReplay is returned only when every field passed. compareDetails parses both details and
 * either verifies them or gives the first tick where they part, with a reason for the operator.
 * The functions share only constant tables, no changing state.
 */
#include "server/Replay.h"

#include "play/inputLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace server {

namespace {

struct Area {
    const char* text;
    int width, height;
};
// Every content area the game chooses for a device.
constexpr Area AREAS[] = {{"320x480", 320, 480},
                          {"320x512", 320, 512},
                          {"320x568", 320, 568},
                          {"320x570", 320, 570},
                          {"360x480", 360, 480}};

// Lower case only: "1F" is refused where "1f" is read. The check of build names relies on this
// too.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The nine elements of a detail: six lists of stamps, the counters, the drops, the consistency.
struct Detail {
    std::array<std::vector<std::int64_t>, 8> lists;
    std::int64_t consistency = 0;
};

// All or nothing: one element of the wrong kind, such as 58.5 among the stamps, refuses the whole
// detail. In [[59,58],[],[],[],[],[],[3],[],7] the bumper hits are 59 and 58, the counters hold 3
// and the consistency is 7.
std::optional<Detail> parseDetail(std::string_view text) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_array() || j.size() != 9 || !j[8].is_number_integer()) return std::nullopt;
    Detail d;
    for (size_t i = 0; i < 8; ++i) {
        if (!j[i].is_array()) return std::nullopt;
        for (const nlohmann::json& v : j[i]) {
            if (!v.is_number_integer()) return std::nullopt;
            d.lists[i].push_back(v.get<std::int64_t>());
        }
    }
    d.consistency = j[8].get<std::int64_t>();
    return d;
}

// The names of the lists of a detail, in its order, for the operator's reason.
constexpr const char* LIST_NAMES[8] = {
    "bumper hits", "green bumper hits", "figure hits", "big bonus hits", "top bonus hits",
    "goals",       "counters",          "drops"};

} // namespace

// width and height may be null, and are left untouched when the area is unknown.
bool isKnownContentArea(std::string_view area, int* width, int* height) {
    for (const Area& a : AREAS)
        if (area == a.text) {
            if (width) *width = a.width;
            if (height) *height = a.height;
            return true;
        }
    return false;
}

std::optional<std::uint64_t> parseSeed(std::string_view text) {
    // Each number has one accepted spelling: "0" passes, "007" does not. 2^64 - 1 has 20 digits,
    // so anything longer is too large.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = std::uint64_t(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently. With v at
        // 1844674407370955161 a last digit of 5 still fits (the limit is the same number), while 6
        // lowers the limit to ...160 and is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<StageReplay> readReplay(int stage, std::string_view seed, std::string_view changesHex,
                                      std::string_view area, std::string_view build, std::string& problem) {
    StageReplay r;
    r.stage = stage;
    if (stage < 1 || stage > 3) {
        problem = "command: not a stage";
        return std::nullopt;
    }
    auto s = parseSeed(seed);
    if (!s) {
        problem = "seed: not a number from 0 to 2^64 - 1";
        return std::nullopt;
    }
    r.seed = *s;
    if (changesHex.size() % 2 || changesHex.size() / 2 > MAX_REPLAY_BYTES) {
        // An odd length past the limit is reported as too long, not as bad hex.
        problem =
            changesHex.size() / 2 > MAX_REPLAY_BYTES ? "changes: longer than a stage" : "changes: not hex";
        return std::nullopt;
    }
    for (size_t i = 0; i < changesHex.size(); i += 2) {
        const int hi = hexDigit(changesHex[i]), lo = hexDigit(changesHex[i + 1]);
        if (hi < 0 || lo < 0) {
            problem = "changes: not hex";
            return std::nullopt;
        }
        // Two digits make a byte, the high half first: "1f" is 1 * 16 + 15 = 31.
        r.changes += char(hi << 4 | lo);
    }
    // Decoded only to learn whether the bytes are a well-formed log; the result is dropped and r
    // keeps the raw bytes.
    std::vector<play::FlipperChange> decoded;
    std::string why;
    if (!play::decodeChanges(r.changes, decoded, why)) {
        problem = "changes: " + why;
        return std::nullopt;
    }
    if (!isKnownContentArea(area)) {
        problem = "area: not a content area of the game";
        return std::nullopt;
    }
    r.area = area;
    if (build.empty() || build.size() > 64 ||
        !std::all_of(build.begin(), build.end(), [](char c) { return hexDigit(c) >= 0 || c == '-'; })) {
        problem = "build: not a build name";
        return std::nullopt;
    }
    r.build = build;
    return r;
}

const char* verdictText(Verdict v) {
    switch (v) {
    case Verdict::Missing:
        return "missing";
    case Verdict::Pending:
        return "pending";
    case Verdict::Verified:
        return "verified";
    case Verdict::Mismatched:
        return "mismatched";
    }
    return "missing";
}

std::optional<Verdict> verdictFromText(std::string_view text) {
    // Goes through verdictText so both directions share one spelling. A new verdict must be added
    // to this list as well, or its text will not be read back.
    for (Verdict v : {Verdict::Missing, Verdict::Pending, Verdict::Verified, Verdict::Mismatched})
        if (text == verdictText(v)) return v;
    return std::nullopt;
}

ReplayJudgement compareDetails(std::string_view reported, std::string_view replayed, int maxTime) {
    ReplayJudgement out;
    const auto a = parseDetail(reported), b = parseDetail(replayed);
    if (!a || !b) {
        out.verdict = Verdict::Mismatched;
        out.firstTick = 0;
        // When neither side can be read, the report is the one named.
        out.reason = a ? "the replay gave no stage" : "the report's detail is not a stage";
        return out;
    }
    // The stamps are the seconds left: the highest stamp where the two part is the first second.
    std::int64_t firstSecond = -1;
    std::string why;
    // List 6 is left out because it holds counters, not stamps; it is compared further down.
    for (size_t k : {0, 1, 2, 3, 4, 5, 7}) {
        // Counts up for the report and down for the replay, highest stamp first, so the order
        // within a list does not matter. Report [50,50,40] against replay [50,40,40] leaves +1 at
        // 50 and -1 at 40, and the loop stops at 50, the earlier moment.
        std::map<std::int64_t, int, std::greater<>> count;
        for (std::int64_t t : a->lists[k])
            ++count[t];
        for (std::int64_t t : b->lists[k])
            --count[t];
        for (const auto& [stamp, n] : count) {
            if (n == 0) continue;
            // Strictly greater, so when two lists part at the same second the reason names the one
            // checked first.
            if (stamp > firstSecond) {
                firstSecond = stamp;
                // The stamp is copied under its own name because C++17 does not let a lambda
                // capture a structured binding directly.
                const auto in = [stamp = stamp](const std::vector<std::int64_t>& l) {
                    return std::count(l.begin(), l.end(), stamp);
                };
                why = std::string(LIST_NAMES[k]) + " with " + std::to_string(stamp) +
                      " s left: the report has " + std::to_string(in(a->lists[k])) + ", the replay " +
                      std::to_string(in(b->lists[k]));
            }
            break; // the highest differing stamp of this list
        }
    }
    if (firstSecond >= 0) {
        out.verdict = Verdict::Mismatched;
        // With maxTime 60 and 45 seconds left, the two part 15 seconds in, at 15 *
        // TICKS_PER_SECOND. A stamp above maxTime would give a negative tick and is held at 0.
        out.firstTick = std::max<std::int64_t>(0, (maxTime - firstSecond) * TICKS_PER_SECOND);
        out.reason = why;
        return out;
    }
    // Unlike the stamps, the counters must agree position by position. They carry no time, so the
    // difference is placed at the stage's end.
    if (a->lists[6] != b->lists[6] || a->consistency != b->consistency) {
        out.verdict = Verdict::Mismatched;
        out.firstTick = std::int64_t(maxTime) * TICKS_PER_SECOND;
        out.reason = "the same hits, but the counters or the consistency value differ";
        return out;
    }
    out.verdict = Verdict::Verified;
    return out;
}

} // namespace server
