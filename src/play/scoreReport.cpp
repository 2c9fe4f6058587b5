/*
 * Turns the hit record of a played stage into a signed report and, separately, posts the replay
 * that belongs to it. The stamp lists and counters become one JSON text, which is hashed together
 * with a time-based sault and the key, then posted with the total. The sault and hash come back to
 * the caller, who must hand them to sendStageReplay so that both posts carry the same pair.
 * Sending the report also clears the shared gameData, so anything needed from it has to be read
 * before.
 */
#include "play/scoreReport.h"

#include "app/appData.h"
#include "play/stageSimulation.h"

#include "platform/core/Runtime.h"
#include "platform/net/Digest.h"

namespace play {

namespace {
// The order of the lists in the detail array; the server reads them in this order.
constexpr Category DETAIL_ORDER[] = {BUMPER, PERGREEN, BONUSHUMAN, BONUSBIG, BONUSTOP, GOAL};

void appendList(std::string& out, const std::vector<int>& list) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(list[i]);
    }
    out += ']';
}
} // namespace

// Say BUMPER has a counter of 3 but only 2 stamps while the rest match: the check gains
// categoryPoints(1), and listTotal leaves the bumper hits out altogether. A running score that
// counted them at non-zero points then differs, which adds SCOREGOAL too.
int consistencyValue(const GameData& g, long long runningScore) {
    int check = 0;
    long long listTotal = 0;
    for (int k = 1; k <= 6; ++k) {
        const std::vector<int>& list = *g.timeList(k);
        if (g.ARRAYHIT[static_cast<size_t>(k - 1)] == static_cast<int>(list.size()))
            listTotal += static_cast<long long>(list.size()) * categoryPoints(k);
        else
            check += categoryPoints(k);
    }
    if (listTotal != runningScore) check += app::appData().SCOREGOAL;
    return check;
}

// Counts stamps and ignores ARRAYHIT, so a counter that disagrees with its list does not alter the
// total.
long long stageTotal(const GameData& g) {
    long long total = 0;
    for (int k = 1; k <= 6; ++k)
        total += static_cast<long long>(g.timeList(k)->size()) * categoryPoints(k);
    return total;
}

// A stage without hits or drops and with a consistency of 0 gives
// [[],[],[],[],[],[],[0,0,0,0,0,0],[],0].
std::string detailText(const GameData& g, int consistency) {
    std::string out = "[";
    for (Category k : DETAIL_ORDER) {
        appendList(out, *g.timeList(k));
        out += ',';
    }
    appendList(out, std::vector<int>(g.ARRAYHIT.begin(), g.ARRAYHIT.end()));
    out += ',';
    appendList(out, g.ARRAYTIMEDROP);
    out += ',' + std::to_string(consistency) + ']';
    return out;
}

std::string sault(int64_t epochSeconds, const std::string& key) {
    return platform::sha512Hex(std::to_string(epochSeconds) + key);
}

std::string detailhash(const std::string& detail, const std::string& saultText, const std::string& key) {
    return platform::sha512Hex(detail + saultText + key);
}

void requestPlayTicket(int stageNumber, app::campaign::Done done) {
    app::appData().playerID.assign(1, '0'); // GCC 12 warns falsely on assigning the literal
    app::campaign::playgame(stageNumber, std::move(done));
}

std::optional<uint64_t> ticketSeed(const app::campaign::Answer& answer) {
    const std::string text = answer.str("seed");
    // The largest 64-bit value has 20 digits, so longer text is turned away before any arithmetic.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        const uint64_t d = uint64_t(c - '0');
        // Tests v * 10 + d against the maximum without computing it, since the product itself
        // could wrap round.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

ReportSignature sendScoreReport(int stageNumber, long long runningScore, app::campaign::Done done) {
    app::AppData& a = app::appData();
    GameData& g = gameData();
    // Read once: the same sault must go into the hash, the post and the returned signature.
    const std::string s = sault(platform::rt().epochSeconds(), a.KEYMD5);
    const std::string detail = detailText(g, consistencyValue(g, runningScore));
    const std::string hash = detailhash(detail, s, a.KEYMD5);
    const long long total = stageTotal(g);
    // Stored before anything is sent, whatever the answer will be.
    int& level = stageNumber == 1 ? a.GAMELEVEL1 : stageNumber == 2 ? a.GAMELEVEL2 : a.GAMELEVEL3;
    // Stage numbers other than 1 and 2 land in GAMELEVEL3. The field is an int, while the post
    // carries the full long long.
    level = static_cast<int>(total);
    app::campaign::mobilescore(stageNumber, total, detail, hash, s, std::move(done));
    // Detail and total are separate values by now, so clearing the record does not change them.
    g.reset();
    return {s, hash};
}

std::string contentAreaText() {
    const app::AppData& a = app::appData();
    return std::to_string(long(a.sWidth)) + "x" + std::to_string(long(a.sHeight));
}

std::string hexText(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, because a negative char would index before the start of DIGITS.
    for (unsigned char b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    }
    return out;
}

bool fromHex(std::string_view text, std::string& out) {
    if (text.size() % 2) return false;
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += char(hi << 4 | lo);
    }
    // Assigned only after every pair has decoded, so a failure leaves out as it was.
    out = std::move(bytes);
    return true;
}

void sendStageReplay(const ReportSignature& report, const InputLog& log) {
    app::campaign::StageReplayForm form;
    form.command = log.stageNumber;
    form.sault = report.sault;
    form.detailhash = report.detailhash;
    form.seed = std::to_string(log.seed);
    // A right flipper pressed at tick 10 as the first change encodes as 10 << 2 | 2 | 1 = 43, sent
    // as 2b.
    form.changes = hexText(encodeChanges(log.changes));
    form.area = contentAreaText();
    form.build = simulationBuild();
    app::campaign::stagereplay(form, [](const app::campaign::Answer&) {});
}

} // namespace play
