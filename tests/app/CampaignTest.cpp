// The campaign protocol against a scripted server on a loopback port.
#include "support/Fixture.h"
#include "support/ScriptedServer.h"

#include "app/appData.h"
#include "app/campaign.h"

#include <climits>
#include <optional>

using namespace platform;
namespace campaign = app::campaign;
using app::Number;
using nlohmann::json;
using testing_support::RuntimeTest;
using testing_support::ScriptedServer;

// Letters, digits and -._~ pass unchanged; other characters become one %XX for each UTF-8 byte, so
// the two Thai characters, three bytes each, give six escapes. A plus sign must become %2B, since
// form decoders read a bare + as a space, and a bare & would start a new field.
TEST(FormEncoding, EveryValueArrivesAsOneValue) {
    struct Case {
        const char* value;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"abcXYZ019-._~", "abcXYZ019-._~"},
        {"a b", "a%20b"},
        {"Tom & Jerry", "Tom%20%26%20Jerry"},
        {"x=y+z%", "x%3Dy%2Bz%25"},
        {"สม", "%E0%B8%AA%E0%B8%A1"},
        {"[[30,28],[],0]", "%5B%5B30%2C28%5D%2C%5B%5D%2C0%5D"},
        {"line\nbreak/?#", "line%0Abreak%2F%3F%23"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(campaign::encodeValue(c.value), c.encoded) << c.value;
    EXPECT_EQ(campaign::encodeForm({{"a", "1 2"}, {"b", ""}, {"c", "&"}}), "a=1%202&b=&c=%26");
}

// Gives each test its own loopback server and a state that uses it as host, so calls can be
// checked by the bodies that arrive. The server is a member and so already exists when SetUp asks
// for its base. The ids set here reappear in the expected bodies.
class Campaign : public RuntimeTest {
  protected:
    ScriptedServer server;
    void SetUp() override {
        RuntimeTest::SetUp();
        app::Settings s;
        std::string error;
        ASSERT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
        s.HOST = server.base();
        app::AppData& a = app::createAppData("Android", 320, 570, s);
        a.user_id = "1001";
        a.teamId = "7";
        a.playerID = "0";
        a.current_week = "3";
    }
    // Pumps I/O until nothing is pending. Requests answer through callbacks, so a test must call
    // this before it reads what a callback stored or the server received. The cap of 50 rounds
    // lets a request that never finishes end in a failed check instead of an endless loop.
    void settleIo() {
        for (int i = 0; i < 50 && rt().ioBusy(); ++i)
            rt().pollIo(3000);
    }
};

// Bodies are compared as whole strings, so a renamed key, a changed order or a missing escape
// fails like a wrong value. A new row needs an endpoint name not yet in the table, because the
// check expects exactly one body for each name.
TEST_F(Campaign, EveryEndpointSendsItsKeysInOrderWithDeviceLast) {
    const std::string force = app::appData().force;
    campaign::MemberProfile profile{"Somchai Jaidee", "Somchai", "Jaidee", "Somchai Jaidee",
                                    "01/02/1990",     "male",    "s@x.th", R"({"id":"1001"})"};
    struct Case {
        const char* endpoint;
        std::function<void(campaign::Done)> send;
        std::string body;
    } cases[] = {
        {"statusmobile.php", [](auto d) { campaign::statusmobile(d); }, "force=" + force + "&device=22"},
        {"checkplay.php", [](auto d) { campaign::checkplay(d); }, "fbid=1001&device=22"},
        {"checkgame.php", [](auto d) { campaign::checkgame(d); }, "fbid=1001&device=22"},
        {"logosbrowser.php", [](auto d) { campaign::logosbrowser(d); }, "fbid=1001&device=22"},
        {"addmemberfb.php", [&](auto d) { campaign::addmemberfb(profile, d); },
         "fbid=1001&name=Somchai%20Jaidee&first_name=Somchai&last_name=Jaidee&username=Somchai%20Jaidee"
         "&birthday=01%2F02%2F1990&gender=male&email=s%40x.th&format_json=%7B%22id%22%3A%221001%22%7D&device="
         "22"},
        {"updateinvitefriend.php", [](auto d) { campaign::updateinvitefriend("55", "1001", "r_9", d); },
         "fbid=55&friendid=1001&status=1&full_request_id=r_9&device=22"},
        {"register.php", [](auto d) { campaign::registerMember("สม ชาย", "A&B", "0812345678", d); },
         "fbid=1001&firstname=%E0%B8%AA%E0%B8%A1%20%E0%B8%8A%E0%B8%B2%E0%B8%A2&lastname=A%26B&phone="
         "0812345678"
         "&device=22"},
        {"listteam.php", [](auto d) { campaign::listteam(d); }, "fbid=1001&device=22"},
        {"selectteam.php", [](auto d) { campaign::selectteam("7", d); }, "fbid=1001&id_team=7&device=22"},
        {"playgame.php", [](auto d) { campaign::playgame(2, d); },
         "fbid=1001&command=2&team_id=7&player_id=0&week_id=3&device=22"},
        {"mobilescore.php", [](auto d) { campaign::mobilescore(1, 1020, "[[30,28],[],0]", "ab", "cd", d); },
         "fbid=1001&command=1&total=1020&detail=%5B%5B30%2C28%5D%2C%5B%5D%2C0%5D&detailhash=ab&sault=cd"
         "&device=22"},
        {"addinvitefriend.php",
         [](auto d) {
             campaign::addinvitefriend({"11", "12"}, d);
         },
         "fbid=1001&request_ids=11%2C12&device=22"},
        {"ranking.php", [](auto d) { campaign::ranking("3", 2, d); },
         "fbid=1001&week=3&current_page=2&command=22&device=22"},
        {"result.php", [](auto d) { campaign::result("77", "3", d); }, "fbid=77&week_id=3&device=22"},
        {"getwinner.php", [](auto d) { campaign::getwinner(d); }, "force=" + force + "&device=22"},
    };
    // The requests are all started before this test pumps any I/O. The counter goes up whatever
    // the outcome, so it shows that the callbacks ran, not that the answers were accepted.
    int done = 0;
    for (const Case& c : cases)
        c.send([&](const campaign::Answer&) { ++done; });
    settleIo();
    EXPECT_EQ(done, static_cast<int>(std::size(cases)));
    for (const Case& c : cases)
        EXPECT_EQ(server.bodies(c.endpoint), std::vector<std::string>{c.body}) << c.endpoint;
    // Comes after the loop because it changes the state and sends checkgame.php a second time,
    // which is why only the last body is checked.
    app::appData().user_id = "";
    campaign::checkgame([](const campaign::Answer&) {});
    settleIo();
    EXPECT_EQ(server.bodies("checkgame.php").back(), "fbid=&device=22"); // before any login
}

// The verdict depends on the kind. For Json only the lower-case text "true" in status is
// acceptance: the boolean true, "TRUE" and a missing status are refusals, and a body that is not a
// JSON object is a failure. JsonReport turns that failure into a refusal. PlainText wants exactly
// Y, so a trailing newline refuses it, and Ignored accepts what arrives.
TEST_F(Campaign, AnswersAreJudgedByTheirStatusText) {
    using campaign::Outcome;
    struct Case {
        campaign::Kind kind;
        const char* body;
        const char* type;
        Outcome outcome;
    } cases[] = {
        {campaign::Kind::Json, R"({"status":"true","count":"2"})", "application/json", Outcome::Accepted},
        {campaign::Kind::Json, R"({"status":true})", "application/json", Outcome::Refused},
        {campaign::Kind::Json, R"({"status":"TRUE"})", "application/json", Outcome::Refused},
        {campaign::Kind::Json, R"({"count":"2"})", "application/json", Outcome::Refused},
        {campaign::Kind::Json, R"(["status","true"])", "application/json", Outcome::Failed},
        {campaign::Kind::Json, "<html><body>Error</body></html>", "text/html", Outcome::Failed},
        {campaign::Kind::Json, "", "text/plain", Outcome::Failed},
        // A name in another encoding costs only that name, not the answer.
        {campaign::Kind::Json, "{\"status\":\"true\",\"name\":\"\xff\xfe\"}", "application/json",
         Outcome::Accepted},
        {campaign::Kind::Json, "{\"status\":\"\xff\"}", "application/json", Outcome::Refused},
        // The score report: any answer that arrives is a report the server did not take.
        {campaign::Kind::JsonReport, R"({"status":"true"})", "application/json", Outcome::Accepted},
        {campaign::Kind::JsonReport, R"({"status":"false"})", "application/json", Outcome::Refused},
        {campaign::Kind::JsonReport, R"(["status","true"])", "application/json", Outcome::Refused},
        {campaign::Kind::JsonReport, "<html><body>Error</body></html>", "text/html", Outcome::Refused},
        {campaign::Kind::JsonReport, "", "text/plain", Outcome::Refused},
        {campaign::Kind::PlainText, "Y", "text/plain", Outcome::Accepted},
        {campaign::Kind::PlainText, "Y\n", "text/plain", Outcome::Refused},
        {campaign::Kind::PlainText, "N", "text/plain", Outcome::Refused},
        {campaign::Kind::Ignored, "whatever", "text/plain", Outcome::Accepted},
    };
    for (const Case& c : cases) {
        server.script("x.php", {200, c.body, c.type});
        // Starts empty so that a callback that never ran is told apart from a real outcome; the
        // ASSERT below then ends the test before the empty value is read.
        std::optional<Outcome> got;
        campaign::send("x.php", {}, c.kind, [&](const campaign::Answer& a) { got = a.outcome; });
        // Must finish within this turn of the loop: the callback writes to got, which ends with
        // the turn, and the next turn scripts a new answer for the same endpoint.
        settleIo();
        ASSERT_TRUE(got) << c.body;
        EXPECT_EQ(*got, c.outcome) << c.body;
    }
}

TEST_F(Campaign, RefusedConnectionIsAFailedRequest) {
    int port;
    {
        // Lives only long enough to be given a port. Once the block closes this server no longer
        // listens there, so the requests below meet a refused connection instead of an answer.
        ScriptedServer gone;
        port = gone.port();
    }
    app::appData().HOST = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::optional<campaign::Outcome> got;
    campaign::checkgame([&](const campaign::Answer& a) { got = a.outcome; });
    settleIo();
    EXPECT_EQ(got, campaign::Outcome::Failed);
    // Without this the second check could pass on the outcome left by the first request.
    got.reset();
    campaign::mobilescore(1, 0, "[]", "h", "s", [&](const campaign::Answer& a) { got = a.outcome; });
    settleIo();
    EXPECT_EQ(got, campaign::Outcome::Failed); // no answer is still no answer for the report
}

// A missing or unsuitable field gives empty text, 0, or an empty container of the kind asked for,
// so a caller can loop over the result without checking it first. Numbers and text convert both
// ways, 3 to "3" and "12" to 12, but true and an object give empty text.
TEST(CampaignAnswer, MissingOrMistypedFieldsReadAsEmptyOrZero) {
    campaign::Answer a;
    a.data = nlohmann::json::parse(R"({"count":3,"name":"x","list":"notalist","rank":{"a":1},
                                       "flag":true,"pages":"12","neg":"-4","frac":"1.5","obj":[1]})",
                                   nullptr, false);
    ASSERT_TRUE(a.data.is_object());
    EXPECT_EQ(a.str("count"), "3");
    EXPECT_EQ(a.str("missing"), "");
    EXPECT_EQ(a.str("rank"), "");
    EXPECT_EQ(a.str("flag"), "");
    EXPECT_EQ(a.num("pages"), 12);
    EXPECT_EQ(a.num("neg"), -4);
    EXPECT_EQ(a.num("name"), 0);
    EXPECT_EQ(a.num("frac"), 1.5);
    EXPECT_EQ(a.num("missing"), 0);
    EXPECT_TRUE(a.list("list").is_array());
    EXPECT_TRUE(a.list("list").empty());
    EXPECT_TRUE(a.object("obj").is_object());
    EXPECT_EQ(a.object("rank")["a"], 1);
}

// Campaign servers send decimal columns and sums as text: every form a person reads as a number is
// that number, everything else none (0 where it is shown).
TEST(CampaignAnswer, NumbersReadAsAPersonReadsThem) {
    // An empty want means no number, which is kept apart from a real zero: "-0" reads as 0 but ""
    // as nothing. The size limit is a double's, about 1.8e308, so 1e300 is a number and the text
    // 1e400 is not.
    struct Case {
        json value;
        std::optional<Number> want;
    } cases[] = {
        // Nothing, or a sign or a point without a digit.
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {" ", std::nullopt},
        {" \t\r\n", std::nullopt},
        {".", std::nullopt},
        {"-.", std::nullopt},
        {"e3", std::nullopt},
        // The forms the issue lists, with white space, signs, decimals and exponents.
        {"999.5", 999.5L},
        {"1234.00", 1234},
        {"-0.4", -0.4L},
        {" 12", 12},
        {"12 ", 12},
        {"\t42\r\n", 42},
        {"1e3", 1000},
        {"1E3", 1000},
        {"1e+3", 1000},
        {"25e-2", 0.25L},
        {"1234567.891", 1234567.891L},
        {"+7", 7},
        {".5", 0.5L},
        {"5.", 5},
        {"007", 7},
        {"2.0", 2},
        {"-0", 0},
        // A long count keeps every digit.
        {"12345678901234567890", 12345678901234567890.0L},
        {"18446744073709551615", 18446744073709551615.0L},
        // Thousands separators, only where they group by three.
        {"1,234", 1234},
        {"-1,234,567.5", -1234567.5L},
        {"999,999", 999999},
        {"1,23", std::nullopt},
        {"1,2345", std::nullopt},
        {"1234,567", std::nullopt},
        {",123", std::nullopt},
        {"1,,234", std::nullopt},
        {"1,234,", std::nullopt},
        // Not numbers to a person, or past what any JSON number can be.
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1-", std::nullopt},
        {"12a", std::nullopt},
        {"1 234", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e3.5", std::nullopt},
        {"0x1A", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"nan", std::nullopt},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        // JSON values.
        {42, 42},
        {-7, -7},
        {18446744073709551615ull, 18446744073709551615.0L},
        {1.5, 1.5L},
        {1e300, Number(1e300)},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {json::array({1}), std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // Compared exactly, with no tolerance, so "-0.4" has to give the very value the literal
        // converts to. numberOf drops the distinction and returns 0 both for a real zero and for
        // no number.
        EXPECT_EQ(campaign::readNumber(c.value), c.want);
        EXPECT_EQ(campaign::numberOf(c.value), c.want.value_or(0));
    }
}

// Rounds to the nearest whole number, so 2.4 gives 2 and 2.5 gives 3; negative and unreadable
// values give 0. The clamp has to come first because converting a floating-point value outside
// int's range is undefined in C++: 2147483648, one past INT_MAX, must already come back as
// INT_MAX.
TEST(CampaignAnswer, CountsAreWholeAndClampedBeforeTheyBecomeAnInt) {
    struct Case {
        json value;
        int want;
    } cases[] = {
        {"2.0", 2},
        {2.5, 3},
        {"2.4", 2},
        {" 3 ", 3},
        {-3, 0},
        {"-0.4", 0},
        {"x", 0},
        {nullptr, 0},
        {INT_MAX, INT_MAX},
        {2147483648, INT_MAX},
        {"1e20", INT_MAX},
        {1e300, INT_MAX},
        {"12345678901234567890", INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(campaign::countOf(c.value), c.want) << c.value.dump();
    campaign::Answer a;
    a.data = {{"pageall", "2.0"}};
    EXPECT_EQ(a.count("pageall"), 2);
    EXPECT_EQ(a.count("missing"), 0);
}

// A field shown as sent (the score card's total, ids): integers of any size as their digits, and
// whole floating-point numbers in full.
TEST(CampaignAnswer, NumbersAsTextAreWrittenInFull) {
    // Text comes back untouched, so "1234.00" keeps its zeros, while the number 1234.0 loses its
    // point. 1e20 must be written as 21 digits although it fits no 64-bit integer, so whole
    // floating-point numbers cannot all be printed by way of one.
    struct Case {
        json value;
        const char* want;
    } cases[] = {
        {12345678901234567890ull, "12345678901234567890"},
        {-9223372036854775807ll, "-9223372036854775807"},
        {1.5e15, "1500000000000000"},
        {1e20, "100000000000000000000"},
        {1234.0, "1234"},
        {1234.5, "1234.5"},
        {"1234.00", "1234.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(campaign::textOf(c.value), c.want) << c.value.dump();
}

// The boot's and the play check's week data: a week the answer does not give keeps the held one, so
// the next ticket still names a week and the ranking keeps its weeks.
TEST(CampaignWeeks, AWeekTheAnswerDoesNotGiveKeepsTheOneHeld) {
    // The bare 7 is not an object and is dropped, while the last entry is kept although its id is
    // a number and it has no name; hence the expected ids 5 and 6.
    const json twoWeeks = json::array({{{"id_week", "5"}, {"name_week", "W5"}}, 7, {{"id_week", 6}}});
    struct Case {
        const char* name;
        json answer;
        const char* current_week;
        std::vector<std::string> weekIds;
    } cases[] = {
        {"both given", {{"current_week", "5"}, {"list_week", twoWeeks}}, "5", {"5", "6"}},
        {"week as a number", {{"current_week", 6}}, "6", {"9"}},
        {"both missing", json::object(), "4", {"9"}},
        {"both null", {{"current_week", nullptr}, {"list_week", nullptr}}, "4", {"9"}},
        {"both empty texts", {{"current_week", ""}, {"list_week", ""}}, "4", {"9"}},
        {"white space", {{"current_week", "  "}}, "4", {"9"}},
        {"not a week", {{"current_week", json::object()}, {"list_week", "W1"}}, "4", {"9"}},
        {"an empty list is the server's word", {{"list_week", json::array()}}, "4", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case, so that weeks stored by one do not carry into the next. The
        // held values 4 and 9 differ from those in the answers, which shows whether a field was
        // kept or replaced.
        app::AppData& a = app::createAppData("Win", 320, 570, {});
        a.current_week = "4";
        a.list_week = {{"9", "W9"}};
        campaign::Answer answer;
        answer.outcome = campaign::Outcome::Accepted;
        answer.data = c.answer;
        // The two fields are judged apart: an answer with only current_week 6 moves the week and
        // leaves the list at 9.
        campaign::storeWeeks(answer);
        EXPECT_EQ(a.current_week, c.current_week);
        std::vector<std::string> ids;
        for (const app::Week& w : a.list_week)
            ids.push_back(w.id_week);
        EXPECT_EQ(ids, c.weekIds);
    }
}
