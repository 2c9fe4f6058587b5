// The ranking screen against scripted answers: navigation, rows, names, numbers, the row tap and
// the score card popup.
#include "ScreensFixture.h"

#include "screens/PopupResultContent.h"
#include "screens/RankContent.h"

#include <nlohmann/json.hpp>

namespace screens_test {
namespace {

using nlohmann::json;

// One player as the server sends it. The points are taken as JSON, so a case can pass 1234,
// "98765" or something that is no number at all.
json entry(const std::string& fbid, int rank, const std::string& name, const json& points) {
    return {{"fbid", fbid}, {"rank", rank}, {"name", name}, {"pinball_point", points}};
}

// A well-formed answer with players f1, f2 and so on, holding 100, 200 and more points, and an own
// row for "me" with 400. The number of entries is independent of pageall, and nothing stops a test
// from sending more than the screen has rows for.
json page(int entries, int pageall, const json& alluser = 12) {
    json rank = json::array();
    for (int n = 1; n <= entries; ++n)
        rank.push_back(entry("f" + std::to_string(n), n, "Player" + std::to_string(n) + " X", n * 100));
    return {{"status", "true"},
            {"alluser", alluser},
            {"pageall", pageall},
            {"myrank", entry("me", 4, "Me Myself", 400)},
            {"rank", rank}};
}

class Ranking : public ScreensTest {
  protected:
    // Replaces the week list with ids w1 to wn. Zero leaves it empty, which stands for a player
    // whose weeks are not known.
    void weeks(int n) {
        auto& list = app::appData().list_week;
        list.clear();
        for (int i = 1; i <= n; ++i)
            list.push_back({"w" + std::to_string(i), "สัปดาห์ที่ " + std::to_string(i)});
    }
    // The reply is the same whichever week or page is asked for, so tests read the request body to
    // learn what the screen asked.
    void answer(const json& j) { server.script("ranking.php", {200, j.dump()}); }
    // In the order week back, week forward, page back, page forward, the same as in the cases of
    // RankContent::navigation.
    std::vector<bool> navigation() {
        return {shown("btn_backWeek"), shown("btn_nextWeek"), shown("pageBack"), shown("pageNext")};
    }
    // The first entry is the player's own row, the other five are the list.
    std::vector<bool> rows() {
        std::vector<bool> out;
        for (const char* id : {"bgmyrank", "bgmyrank1", "bgmyrank2", "bgmyrank3", "bgmyrank4", "bgmyrank5"})
            out.push_back(shown(id));
        return out;
    }
    // An empty string when nothing has been asked, so that a comparison fails cleanly instead of
    // reading the back of an empty vector.
    std::string lastRankingBody() {
        auto b = server.bodies("ranking.php");
        return b.empty() ? "" : b.back();
    }
};

// Checks the rule by itself first, then through the screen. An arrow shows only if there is a week
// or page in its direction: week 2 of 3 on page 4 of 4 has both week arrows but only the page
// arrow back. With pageall 0, page 1 has no next page.
TEST_F(Ranking, NavigationShowsOnlyWhereItLeads) {
    struct Case {
        int weeks, week, page, pageall;
        screens::RankContent::Navigation expected;
    } cases[] = {
        {1, 1, 1, 1, {false, false, false, false}},
        {3, 1, 1, 1, {false, true, false, false}},
        {3, 3, 1, 1, {true, false, false, false}},
        {3, 2, 1, 4, {true, true, false, true}},
        {3, 2, 4, 4, {true, true, true, false}},
        {2, 1, 1, 0, {false, true, false, false}}, // pageall missing reads 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.weeks << " " << c.week << " " << c.page << " " << c.pageall);
        EXPECT_EQ(screens::RankContent::navigation(c.week, c.weeks, c.page, c.pageall), c.expected);
    }
    // Through the screen: one week and one page show none, and stepping reaches the ends.
    weeks(1);
    answer(page(3, 1));
    // Set before the screen opens, because the first request already carries it as fbid.
    app::appData().user_id = "me";
    open("ranking");
    EXPECT_EQ(lastRankingBody(), "fbid=me&week=w1&current_page=1&command=11&device=11");
    EXPECT_EQ(navigation(), (std::vector<bool>{false, false, false, false}));
    // The screen is left and entered again, so that it starts from the first week and page with
    // the longer list.
    open("home");
    weeks(2);
    answer(page(5, 2));
    open("ranking");
    EXPECT_EQ(navigation(), (std::vector<bool>{false, true, false, true}));
    ASSERT_TRUE(tap("pageNext"));
    EXPECT_EQ(lastRankingBody(), "fbid=me&week=w1&current_page=2&command=11&device=11");
    EXPECT_EQ(navigation(), (std::vector<bool>{false, true, true, false})) << "the last page";
    // Asked from page 2, so the current_page=1 in the next body shows that the page was really
    // reset. The arrow to the next page returns with it.
    ASSERT_TRUE(tap("btn_nextWeek"));
    EXPECT_EQ(lastRankingBody(), "fbid=me&week=w2&current_page=1&command=11&device=11")
        << "a week change asks for page 1";
    EXPECT_EQ(navigation(), (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(textOf("alluser"), "12");
}

// Checks what is made of each field. Names keep their first word, so "Somchai Jaidee" becomes
// "Somchai", and " Lead Space" becomes "Lead" despite its leading blank. Points get separators
// whether sent as a number or as a string. Seven entries still fill only five rows.
TEST_F(Ranking, RowsNamesAndNumbers) {
    weeks(1);
    struct Case {
        json answer;
        std::vector<bool> rows;
        std::vector<std::string> names, points;
        const char* alluser;
    } cases[] = {
        {page(3, 1),
         {true, true, true, true, false, false},
         {"Me", "Player1", "Player2", "Player3"},
         {"400", "100", "200", "300"},
         "12"},
        {page(7, 2, "1234"),
         {true, true, true, true, true, true},
         {"Me", "Player1", "Player2", "Player3", "Player4", "Player5"},
         {"400", "100", "200", "300", "400", "500"},
         "1,234"},
        {{{"status", "true"},
          {"alluser", 1234},
          {"pageall", 1},
          {"myrank", {{"rank", 0}}},
          {"rank",
           {entry("a", 1, "Somchai Jaidee", 1234), entry("b", 2, "Dev", "98765"),
            entry("c", 3, " Lead Space", 0), entry("d", 4, "", 7)}}},
         {false, true, true, true, true, false},
         {"Somchai", "Dev", "Lead", ""},
         {"1,234", "98,765", "0", "7"},
         "1,234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        answer(c.answer);
        open("ranking");
        EXPECT_EQ(rows(), c.rows);
        // These lists start with the own row when it is shown, so the third case, whose myrank has
        // no player, begins with the first list entry instead.
        EXPECT_EQ(texts("name"), c.names);
        EXPECT_EQ(texts("point"), c.points);
        EXPECT_EQ(textOf("alluser"), c.alluser);
        EXPECT_TRUE(std::ranges::count(allTexts(), "อันดับของคุณ")) << "the title stays without an own row";
        open("home");
    }
}

// Moves to the second week before tapping, so that the request proves both the player and the
// week: f3 from the third row, and w2 rather than the initial w1.
TEST_F(Ranking, RowTapOpensThatPlayersCardForTheShownWeek) {
    weeks(2);
    answer(page(5, 1));
    // Mixes numbers and strings on purpose. The player_point value has digits found nowhere else
    // in the answer, so the search for "777" below finds it on the screen with or without
    // separators.
    server.script("result.php", {200, json{{"status", "true"},
                                           {"result",
                                            {{{"stage1", 12345},
                                              {"stage2", "1234"},
                                              {"stage3", 0},
                                              {"team_point", 3},
                                              {"player_point", 777777},
                                              {"total_point", 12345}}}}}
                                          .dump()});
    open("ranking");
    ASSERT_TRUE(tap("btn_nextWeek"));
    ASSERT_TRUE(tap("bgmyrank3"));
    run(200); // the card has grown to its size
    ASSERT_EQ(server.bodies("result.php").size(), 1u);
    EXPECT_EQ(server.bodies("result.php").back(), "fbid=f3&week_id=w2&device=11") << "the key is week_id";
    EXPECT_EQ(texts("value1"), (std::vector<std::string>{"12,345"}));
    EXPECT_EQ(textOf("value2"), "1,234");
    EXPECT_EQ(textOf("value4"), "3");
    EXPECT_EQ(textOf("total"), "12345") << "the total exactly as received";
    for (const std::string& t : allTexts())
        EXPECT_EQ(t.find("777"), std::string::npos) << t;
    EXPECT_FALSE(overlayShown());

    // While the card shows, only its close button acts.
    ASSERT_TRUE(tap("back"));
    // The tap finds the row but must not reach it. The count of result requests, still 1 a few
    // lines on, is what shows that.
    ASSERT_TRUE(tap("bgmyrank1"));
    tapAt({160, 300});
    run(300);
    EXPECT_EQ(rt().scenes().current(), "ranking");
    EXPECT_EQ(server.bodies("result.php").size(), 1u);
    ASSERT_TRUE(tap("closeBtn"));
    run(200);
    EXPECT_FALSE(shown("total")) << "closed";
    // With the card closed the rows act again, and the own row asks with the id from myrank.
    ASSERT_TRUE(tap("bgmyrank"));
    EXPECT_EQ(server.bodies("result.php").back(), "fbid=me&week_id=w2&device=11") << "the own row";
}

// After an answer that cannot be read, the old rows stay visible but no longer stand for any
// player, so tapping them must send nothing. Arrows and player count vanish as well, even though a
// second week exists.
TEST_F(Ranking, AFailedRequestLeavesTheRowsButTheyLeadNowhere) {
    weeks(2);
    answer(page(5, 3));
    open("ranking");
    ASSERT_TRUE(shown("bgmyrank5"));
    server.script("ranking.php", {200, "<html><body>502</body></html>", "text/html"});
    ASSERT_TRUE(tap("pageNext"));
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(navigation(), (std::vector<bool>{false, false, false, false}));
    EXPECT_FALSE(shown("alluser"));
    // The own row and five list rows.
    EXPECT_EQ(texts("name").size(), 6u) << "the previous rows stay";
    ASSERT_TRUE(tap("bgmyrank2"));
    ASSERT_TRUE(tap("bgmyrank"));
    EXPECT_TRUE(server.bodies("result.php").empty()) << "the answer was emptied";
    EXPECT_FALSE(overlayShown());
}

// Status must be the string "true" for an answer to count; after that, fields of the wrong type
// are read as empty instead of failing the whole answer. A rank that is no list gives no rows, and
// of [1, {"name":5}, null] only the object becomes one.
TEST_F(Ranking, AnyAnswerHasItsOutcome) {
    weeks(1);
    struct Case {
        const char* body;
        const char* type;
        bool accepted;
        int rows; // list rows shown
        const char* alluser;
    } cases[] = {
        // Refused: the six empty backgrounds of the first build stay, with nothing to open.
        {"<!DOCTYPE html><html>oops</html>", "text/html", false, 5, "<none>"},
        {R"({"status":true,"rank":[]})", "application/json", false, 5, "<none>"},
        {R"({"status":"true"})", "application/json", true, 0, "0"},
        {R"({"status":"true","rank":"many","myrank":[1],"alluser":{"n":1},"pageall":"x"})",
         "application/json", true, 0, "0"},
        {R"({"status":"true","rank":[1,{"name":5},null],"myrank":{"fbid":7}})", "application/json", true, 1,
         "0"},
        {R"({"status":"true","rank":[{"fbid":"a","rank":"1","name":["x"],"pinball_point":{"a":1}}]})",
         "application/json", true, 1, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        server.script("ranking.php", {200, c.body, c.type});
        server.script("result.php", {200, R"({"status":"true","result":"none"})"});
        open("ranking");
        EXPECT_FALSE(overlayShown());
        int listRows = 0;
        std::string first;
        // Counts down, so that first ends as the lowest-numbered row shown. The comma puts both
        // the count and the assignment under the condition.
        for (int n = 5; n >= 1; --n)
            if (shown("bgmyrank" + std::to_string(n))) ++listRows, first = "bgmyrank" + std::to_string(n);
        EXPECT_EQ(listRows, c.rows);
        EXPECT_EQ(textOf("alluser"), c.alluser);
        // A row tap on whatever is shown, and a result answer with no card: no popup, no crash.
        const size_t asked = server.bodies("result.php").size();
        if (c.rows) {
            ASSERT_TRUE(tap(first));
        }
        // A request is expected only if the answer was accepted and a row was there to tap. The
        // refused cases still show five backgrounds, but the tap on them must add nothing to the
        // count.
        EXPECT_EQ(server.bodies("result.php").size(), asked + (c.accepted && c.rows ? 1 : 0));
        EXPECT_FALSE(shown("closeBtn"));
        EXPECT_FALSE(overlayShown());
        open("home");
    }
}

// A card needs the status "true" and an object as the first element of result. The bodies break
// this one way at a time: refused, no result, an empty list, a number in the list, and no JSON at
// all.
TEST_F(Ranking, ResultAnswersWithoutACardOpenNothing) {
    weeks(1);
    answer(page(2, 1));
    for (const char* body :
         {R"({"status":"false"})", R"({"status":"true"})", R"({"status":"true","result":[]})",
          R"({"status":"true","result":[5]})", "<html></html>"}) {
        SCOPED_TRACE(body);
        server.script("result.php", {200, body});
        open("ranking");
        ASSERT_TRUE(tap("bgmyrank1"));
        EXPECT_FALSE(shown("closeBtn"));
        EXPECT_FALSE(overlayShown());
        open("home");
    }
}

// With no week to ask about, the screen opens without a request. The row backgrounds are there and
// can be tapped, but have no player behind them, and the back button still works.
TEST_F(Ranking, WithoutWeeksNothingIsAsked) {
    weeks(0);
    open("ranking");
    EXPECT_TRUE(server.bodies("ranking.php").empty());
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(navigation(), (std::vector<bool>{false, false, false, false}));
    ASSERT_TRUE(tap("bgmyrank1"));
    EXPECT_TRUE(server.bodies("result.php").empty());
    ASSERT_TRUE(tap("back"));
    run(200);
    EXPECT_EQ(rt().scenes().current(), "home");
}

// Builds the card directly, without a server, to reach value types of every kind. Null, a list, a
// boolean, an object and strings such as "12a" become 0, while 1.5e3 reads as 1,500 and -20 keeps
// its sign. The total is not formatted: "12,345" and 12345 each stay as they came, and null gives
// an empty text. The player's points appear in none of the expected values.
TEST_F(Ranking, TheCardFormatsItsValuesAndShowsTheTotalAsReceived) {
    struct Case {
        json s1, s2, s3, team, player, total;
        std::vector<std::string> values;
        const char* shownTotal;
    } cases[] = {
        {12345, 0, 0, 0, 5, 12345, {"12,345", "0", "0", "0"}, "12345"},
        {"1234", "0", "10", "3", "1", "1247", {"1,234", "0", "10", "3"}, "1247"},
        {json(), json::array(), true, "x", json(), json(), {"0", "0", "0", "0"}, ""},
        {1.5e3, -20, "12a", json::object(), 1, "12,345", {"1,500", "-20", "0", "0"}, "12,345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total.dump());
        // Entered again for each case, so that the card is inserted over a settled ranking screen.
        rt().scenes().gotoScene("ranking");
        rt().settle();
        auto card = screens::PopupResultContent::create(c.s1, c.s2, c.s3, c.team, c.player, c.total);
        rt().stage().scenesLayer()->insert(card);
        EXPECT_EQ((std::vector<std::string>{textOf("value1"), textOf("value2"), textOf("value3"),
                                            textOf("value4")}),
                  c.values);
        EXPECT_EQ(textOf("total"), c.shownTotal);
        // Takes the card away before the next case, because the lookups go by id and a second card
        // would use the same ids.
        platform::remove(card);
        rt().settle();
    }
}

} // namespace
} // namespace screens_test

namespace screens_test {
namespace {

// A login's answer may replace list_week while the ranking shows: a position beyond the new list
// asks for nothing and shows no week.
TEST_F(Ranking, AWeekListThatShrinksUnderTheScreen) {
    // The screen moves towards week 2, then the list is cut to one week before settleIo lets the
    // answer in. The position now lies past the end, so it has no week id to send with a row tap
    // and no later week to offer.
    weeks(2);
    answer(page(2, 1));
    open("ranking");
    auto next = findShown("btn_nextWeek");
    ASSERT_TRUE(next);
    const Rect2 b = next->contentBounds();
    rt().tapAt({b.x + b.w / 2, b.y + b.h / 2}); // asks for week 2
    weeks(1);
    settleIo();
    EXPECT_FALSE(overlayShown());
    ASSERT_TRUE(tap("bgmyrank1"));
    EXPECT_TRUE(server.bodies("result.php").empty());
    EXPECT_FALSE(shown("btn_nextWeek"));
}

} // namespace
} // namespace screens_test
