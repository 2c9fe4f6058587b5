#include "play/scoreReport.h"

#include "app/appData.h"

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

long long stageTotal(const GameData& g) {
    long long total = 0;
    for (int k = 1; k <= 6; ++k)
        total += static_cast<long long>(g.timeList(k)->size()) * categoryPoints(k);
    return total;
}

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

void sendScoreReport(int stageNumber, long long runningScore, app::campaign::Done done) {
    app::AppData& a = app::appData();
    GameData& g = gameData();
    const std::string s = sault(platform::rt().epochSeconds(), a.KEYMD5);
    const std::string detail = detailText(g, consistencyValue(g, runningScore));
    const std::string hash = detailhash(detail, s, a.KEYMD5);
    const long long total = stageTotal(g);
    // Stored before anything is sent, whatever the answer will be.
    int& level = stageNumber == 1 ? a.GAMELEVEL1 : stageNumber == 2 ? a.GAMELEVEL2 : a.GAMELEVEL3;
    level = static_cast<int>(total);
    app::campaign::mobilescore(stageNumber, total, detail, hash, s, std::move(done));
    g.reset();
}

} // namespace play
