// The stage report rules on their own: what a detail may say, and the sault's five-minute window.
#include "server/ScoreReport.h"
#include "server/Digest.h"

#include <gtest/gtest.h>

#include <optional>

using server::detailPoints;

TEST(ScoreReport, DetailRules) {
    struct Case {
        const char* detail;
        std::optional<std::int64_t> points;
    } cases[] = {
        // What the game sends.
        {"[[30,28],[],[],[],[],[25],[2,0,0,0,0,1],[20],0]", 1020},
        {"[[],[],[],[],[],[],[0,0,0,0,0,0],[],0]", 0},
        {"[[],[],[],[],[],[],[0,0,0,0,0,0],[30,12],0]", 0},
        {"[[1],[2],[3],[4],[5],[6],[1,1,1,1,1,1],[],0]", 1380},
        {"[[30,30,1],[],[],[],[],[],[3,0,0,0,0,0],[],0]", 30},
        {" [ [30 , 28] ,[],[],[],[],[25],[2,0,0,0,0,1],[20],0 ]\n", 1020},
        // Shape.
        {"[[30,28],[],[],[],[],[25],[2,0,0,0,0,1],[20]]", std::nullopt},
        {"[[30,28],[],[],[],[],[25],[2,0,0,0,0,1],[20],0,0]", std::nullopt},
        {"[[30,28],[],[],[],[],[25],[2,0,0,0,0],[20],0]", std::nullopt},
        {"[[30,28],[],[],[],[],[25],[2,0,0,0,0,1,0],[20],0]", std::nullopt},
        {"[[30,28],[],[],[],[],[25],[2,0,0,0,0,1],[20],[0]]", std::nullopt},
        {"[[[30]],[],[],[],[],[],[1,0,0,0,0,0],[],0]", std::nullopt},
        {"{\"a\":1}", std::nullopt},
        {"", std::nullopt},
        {"[[30,28],[],[],[],[],[25],[2,0,0,0,0,1],[20],0]x", std::nullopt},
        // Counters and the consistency value must tell the same story as the lists.
        {"[[30,28],[],[],[],[],[25],[3,0,0,0,0,1],[20],0]", std::nullopt},
        {"[[30,28],[],[],[],[],[25],[2,0,0,0,0,1],[20],1020]", std::nullopt},
        // Time stamps: 1..30, never rising within a list (drops included).
        {"[[31],[],[],[],[],[],[1,0,0,0,0,0],[],0]", std::nullopt},
        {"[[0],[],[],[],[],[],[1,0,0,0,0,0],[],0]", std::nullopt},
        {"[[-1],[],[],[],[],[],[1,0,0,0,0,0],[],0]", std::nullopt},
        {"[[28,30],[],[],[],[],[],[2,0,0,0,0,0],[],0]", std::nullopt},
        {"[[],[],[],[],[],[],[0,0,0,0,0,0],[12,30],0]", std::nullopt},
        {"[[],[],[],[],[],[],[0,0,0,0,0,0],[31],0]", std::nullopt},
        // Only plain integers.
        {"[[30.0],[],[],[],[],[],[1,0,0,0,0,0],[],0]", std::nullopt},
        {"[[3e1],[],[],[],[],[],[1,0,0,0,0,0],[],0]", std::nullopt},
        {"[[030],[],[],[],[],[],[1,0,0,0,0,0],[],0]", std::nullopt},
        {"[[\"30\"],[],[],[],[],[],[1,0,0,0,0,0],[],0]", std::nullopt},
        {"[[true],[],[],[],[],[],[1,0,0,0,0,0],[],0]", std::nullopt},
        {"[[30,],[],[],[],[],[],[1,0,0,0,0,0],[],0]", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detailPoints(c.detail), c.points) << c.detail;
}

TEST(ScoreReport, SaultWindowIsFiveMinutesEitherSideAndFollowsTheClock) {
    const std::string key = "k3y";
    server::SaultWindow window(key);
    auto sault = [&](std::int64_t t) { return server::sha512Hex(std::to_string(t) + key); };
    const std::int64_t now = 1700000000;
    struct Case {
        std::int64_t signedAt, checkedAt;
        bool ok;
    } cases[] = {
        {now, now, true},
        {now - 300, now, true},
        {now + 300, now, true},
        {now - 301, now, false},
        {now + 301, now, false},
        {now - 3600, now, false},
        {now, now + 250, true},         // the window slid forward a little
        {now, now + 301, false},        // and past the stamp
        {now + 5000, now + 5000, true}, // a jump far ahead
        {now, now, true},               // and back again
    };
    for (const Case& c : cases)
        EXPECT_EQ(window.matches(sault(c.signedAt), c.checkedAt), c.ok)
            << "signed at now" << (c.signedAt - now) << ", checked at now+" << (c.checkedAt - now);
    EXPECT_FALSE(window.matches(server::sha512Hex(std::to_string(now) + "other"), now));
}

// An off-by-one as the window slides would refuse genuine reports minutes after start: every edge is
// checked after each of many small slides, forward second by second, in small jumps and back.
TEST(ScoreReport, SaultWindowKeepsBothEdgesExactAsItSlides) {
    const std::string key = "k3y";
    server::SaultWindow window(key);
    auto sault = [&](std::int64_t t) { return server::sha512Hex(std::to_string(t) + key); };
    std::vector<std::int64_t> clocks;
    std::int64_t t = 1700000000;
    for (int i = 0; i < 12; ++i)
        clocks.push_back(t++); // second by second
    for (int step : {2, 3, 5, 7, 1, 299, 300, 301, 1})
        clocks.push_back(t += step); // small and not so small jumps forward
    for (int step : {1, 2, 5, 300, 1})
        clocks.push_back(t -= step); // and back
    for (std::int64_t now : clocks) {
        SCOPED_TRACE(now);
        // Each check slides the window to its clock first: the edges of the new position are checked
        // before the middle, so a second added or dropped at the wrong end shows at once.
        EXPECT_TRUE(window.matches(sault(now + 300), now));
        EXPECT_TRUE(window.matches(sault(now - 300), now));
        EXPECT_FALSE(window.matches(sault(now + 301), now));
        EXPECT_FALSE(window.matches(sault(now - 301), now));
        EXPECT_TRUE(window.matches(sault(now), now));
        EXPECT_EQ(window.signedAt(sault(now - 299), now), now - 299);
    }
}
