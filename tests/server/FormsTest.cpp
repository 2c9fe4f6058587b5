// Members, clubs, invitations, the guard value, refused forms, the body limit and the pictures,
// against a real server on a loopback port.
#include "ServerHarness.h"

#include <fstream>
#include <set>

using namespace server_testing;

namespace {

// Gives each test a server already running on the harness's default campaign. A test that needs
// another campaign or other files on disk drops `srv` and calls `startServer` again itself.
class Forms : public ServerHarness {
  protected:
    void SetUp() override {
        ServerHarness::SetUp();
        startServer();
    }
    // Returns the body even when the status is wrong, so a mismatch is recorded and the caller's
    // own checks still run. With no answer at all the result is an empty string.
    std::string get(const std::string& path, int wantStatus) {
        auto res = client->Get(path.c_str());
        if (!res) {
            // ADD_FAILURE rather than ASSERT_TRUE, because gtest's ASSERT macros return without a
            // value and so can't be used in a function that returns a string.
            ADD_FAILURE() << path << ": no answer";
            return {};
        }
        EXPECT_EQ(res->status, wantStatus) << path;
        return res->body;
    }
};

// The default name holds "&", "=", a space and Thai letters, so each sync form also tests the
// encoding. `name` fills username too, while the name inside format_json stays "x". `fbid` is
// pasted into that JSON unescaped, so it must not hold a quote or a backslash.
Fields profile(const std::string& fbid, const std::string& name = "A&B=C สมชาย") {
    return {
        {"fbid", fbid},       {"name", name},     {"first_name", "สมชาย"},
        {"last_name", "ใจดี"}, {"username", name}, {"birthday", "00/00/0000"},
        {"gender", "male"},   {"email", ""},      {"format_json", R"({"id":")" + fbid + R"(","name":"x"})"},
        {"device", "33"}};
}

TEST_F(Forms, BootAnswersFromTheCampaignAndNeedsTheGuardValue) {
    // Compared as whole objects, so types and extra keys count: status and active are the string
    // "true", version is the number 1.
    const json expected = {
        {"status", "true"},
        {"active", "true"},
        {"version", 1},
        {"current_week", "w1"},
        {"list_week",
         {{{"id_week", "w1"}, {"name_week", "สัปดาห์ที่ 1"}}, {{"id_week", "w2"}, {"name_week", "Week 2"}}}}};
    const json winners = {{"status", "true"},
                          {"winner", {{{"number", "1"}, {"winner", "uploads/winner/w1.png"}}}}};
    // Both endpoints must judge each form alike. The right guard value doesn't help with device
    // 44, and a known device doesn't help with a wrong, empty or absent guard value.
    struct Case {
        Fields form;
        bool ok;
    } cases[] = {
        {{{"force", FORCE}, {"device", "11"}}, true},
        {{{"force", "124"}, {"device", "11"}}, false},
        {{{"force", "1234"}, {"device", "11"}}, false},
        {{{"force", ""}, {"device", "11"}}, false},
        {{{"device", "11"}}, false},
        {{{"force", FORCE}, {"device", "44"}}, false},
    };
    for (const Case& c : cases) {
        // The refusal is matched whole as well, so an answer that added the week list or a
        // winner's path to "false" would fail.
        const json refused = {{"status", "false"}};
        EXPECT_EQ(post("statusmobile.php", c.form), c.ok ? expected : refused) << body(c.form);
        EXPECT_EQ(post("getwinner.php", c.form), c.ok ? winners : refused) << body(c.form);
    }
    // The path is the one from the winners answer with a leading slash. A PNG starts with the byte
    // 0x89, so the letters are read from offset 1.
    EXPECT_EQ(get("/uploads/winner/w1.png", 200).substr(1, 3), "PNG") << "the winners path is served";
}

TEST_F(Forms, ClosedCampaignGrantsNoPlay) {
    std::string closed = TEST_CAMPAIGN;
    // 14 is the length of the text `"active": true`. If the campaign text no longer holds it, find
    // gives npos and replace throws, so the test can't pass by running on an open campaign.
    closed.replace(closed.find("\"active\": true"), 14, "\"active\": false");
    srv.reset();
    startServer(closed);
    EXPECT_EQ(post("statusmobile.php", {{"force", FORCE}, {"device", "22"}})["active"], "false");
    // Registration still works while the campaign is closed. That makes the two refusals below
    // come from the campaign and not from an unknown member.
    ASSERT_TRUE(registerMember("7001"));
    EXPECT_EQ(checkgame("7001")["status"], "false");
    EXPECT_FALSE(ticket("7001", 1));
}

TEST_F(Forms, MemberSyncRegistrationAndClub) {
    // A new member is "Y" once; after that "N", and the latest profile is kept.
    EXPECT_EQ(postText("logosbrowser.php", {{"fbid", "8001"}, {"device", "33"}}), R"({"status":"true"})");
    EXPECT_EQ(postText("addmemberfb.php", profile("8001")), "Y");
    EXPECT_EQ(postText("addmemberfb.php", profile("8001", "Somchai Jaidee")), "N");

    // Synced but not registered: checkplay answers with status "true" and register "false", while
    // checkgame refuses the member until register.php has accepted a form.
    json check = post("checkplay.php", {{"fbid", "8001"}, {"device", "33"}});
    EXPECT_EQ(check["status"], "true");
    EXPECT_EQ(check["register"], "false");
    EXPECT_EQ(check["current_week"], "w1");
    EXPECT_EQ(check["list_week"].size(), 2u);
    EXPECT_EQ(checkgame("8001")["status"], "false");

    // The rows share one fbid and run in order, refused ones first, so no earlier success can
    // explain a later answer. The last row also shows that a registered member may register again.
    struct Case {
        std::string first, last, phone;
        bool ok;
    } registrations[] = {
        {"สมชาย", "ใจดี", "081234567", false}, // nine digits
        {"", "ใจดี", "0812345678", false},
        {"สมชาย", "", "0812345678", false},
        {"สมชาย", "ใจดี", "08123456a8", false},
        {"สม ชาย & co", "ใจ=ดี", "0812345678", true}, // spaces, "&" and "=" arrive as one value each
        {"สมชาย", "ใจดี", "08123456789012", true},    // longer numbers are kept whole
    };
    for (const Case& c : registrations)
        EXPECT_EQ(registerMember("8001", c.first, c.last, c.phone), c.ok)
            << c.first << " / " << c.last << " / " << c.phone;
    EXPECT_EQ(post("checkplay.php", {{"fbid", "8001"}, {"device", "33"}})["register"], "true");
    EXPECT_EQ(checkgame("8001")["count"], "3");

    // The clubs: all of them until one is chosen, then only that one, for good.
    json all = post("listteam.php", {{"fbid", "8001"}, {"device", "33"}});
    EXPECT_EQ(all["teams"], (json{{{"id_team", "t1"}, {"name_team", "Tide"}, {"rank_team", "1"}},
                                  {{"id_team", "t2"}, {"name_team", "ไทเกอร์ส"}, {"rank_team", "2"}}}));
    // Sends one club choice for member 8001. The calls below build on each other: t9 is not in the
    // campaign, t2 is taken, t2 again is still accepted, and t1 is refused although it is a valid
    // club.
    auto select = [&](const std::string& team) {
        return ok("selectteam.php", {{"fbid", "8001"}, {"id_team", team}, {"device", "33"}});
    };
    EXPECT_FALSE(select("t9"));
    EXPECT_TRUE(select("t2"));
    EXPECT_TRUE(select("t2"));
    EXPECT_FALSE(select("t1"));
    EXPECT_EQ(post("listteam.php", {{"fbid", "8001"}, {"device", "33"}})["teams"],
              (json{{{"id_team", "t2"}, {"name_team", "ไทเกอร์ส"}, {"rank_team", "2"}}}));

    // The ranking shows the Facebook name once there is one.
    ASSERT_TRUE(ticket("8001", 1));
    ASSERT_TRUE(reportScore("8001", 1, 50));
    // The name comes from the second sync, which was answered "N", and not from the registration
    // form. This is what proves that a repeated sync still updates the profile.
    EXPECT_EQ(ranking("8001")["myrank"]["name"], "Somchai Jaidee");
}

// An empty fbid is a value, not a missing field: the same member must be found again by
// registration, club choice, tickets, scores and ranking.
TEST_F(Forms, TheSimulatorsEmptyFbidIsAMemberLikeAnyOther) {
    EXPECT_EQ(post("checkplay.php", {{"fbid", ""}, {"device", "11"}})["register"], "false");
    ASSERT_TRUE(registerMember("", "aaaaa", "bbbb", "0123456789"));
    ASSERT_TRUE(ok("selectteam.php", {{"fbid", ""}, {"id_team", "t1"}, {"device", "11"}}));
    EXPECT_EQ(checkgame("")["count"], "3");
    ASSERT_TRUE(ticket("", 1));
    ASSERT_TRUE(reportScore("", 1, 2000));
    // The 2000 points reported for stage 1 are enough to be granted stage 2.
    ASSERT_TRUE(ticket("", 2));
    // With no profile synced for this member, the name is the registered first and last name
    // joined by a space. Rank and points are JSON numbers, unlike the count above, which is a
    // string.
    EXPECT_EQ(ranking("")["myrank"],
              (json{{"fbid", ""}, {"rank", 1}, {"name", "aaaaa bbbb"}, {"pinball_point", 2000}}));
}

TEST_F(Forms, FriendsRequestIsYesOnlyTheFirstTime) {
    // Varies sender, friend, status and request id, and keeps the device fixed. The calls share
    // one server, so each answer depends on those before it: the same request gets "Y", then "N",
    // while another sender inviting the same friend gets "Y" again.
    auto update = [&](const std::string& from, const std::string& to, const std::string& status,
                      const std::string& id) {
        return postText("updateinvitefriend.php", {{"fbid", from},
                                                   {"friendid", to},
                                                   {"status", status},
                                                   {"full_request_id", id},
                                                   {"device", "22"}});
    };
    EXPECT_EQ(update("9001", "9002", "1", "5550001_9002"), "Y");
    EXPECT_EQ(update("9001", "9002", "1", "5550001_9002"), "N");
    EXPECT_EQ(update("9003", "9002", "1", "5550002_9002"), "Y");
    EXPECT_EQ(update("9001", "9002", "2", "5550003_9002"), "N");
    EXPECT_EQ(update("", "9002", "1", "5550004_9002"), "N");
    EXPECT_EQ(update("9001", "9002", "1", ""), "N");
}

// Each endpoint's form as the game sends it, each one accepted when sent whole, in this order.
struct Endpoint {
    std::string name;
    Fields form;
    // True where the endpoint answers with the bare text "Y" or "N" instead of a JSON object with
    // a status.
    bool plain = false;
};

// Expects m1 to be registered already, with the run that `openReport` signs still open. The order
// carries state: m9 is synced, registered and only then given a club, and m1's open run is
// reported before playgame asks for another. A new entry must fit into that chain.
std::vector<Endpoint> gameForms(const Report& openReport) {
    return {
        {"statusmobile.php", {{"force", FORCE}, {"device", "22"}}},
        {"checkplay.php", {{"fbid", "m1"}, {"device", "22"}}},
        {"checkgame.php", {{"fbid", "m1"}, {"device", "22"}}},
        {"logosbrowser.php", {{"fbid", "m9"}, {"device", "22"}}},
        {"addmemberfb.php", profile("m9"), true},
        {"updateinvitefriend.php",
         {{"fbid", "m1"},
          {"friendid", "m9"},
          {"status", "1"},
          {"full_request_id", "77_m9"},
          {"device", "22"}},
         true},
        {"register.php",
         {{"fbid", "m9"},
          {"firstname", "Nok"},
          {"lastname", "Noi"},
          {"phone", "0899999999"},
          {"device", "22"}}},
        {"listteam.php", {{"fbid", "m9"}, {"device", "22"}}},
        {"selectteam.php", {{"fbid", "m9"}, {"id_team", "t2"}, {"device", "22"}}},
        {"mobilescore.php", openReport.fields()},
        {"playgame.php",
         {{"fbid", "m1"},
          {"command", "1"},
          {"team_id", "t1"},
          {"player_id", "0"},
          {"week_id", "w1"},
          {"device", "22"}}},
        {"addinvitefriend.php", {{"fbid", "m1"}, {"request_ids", "f1,f2"}, {"device", "22"}}},
        {"ranking.php",
         {{"fbid", "m1"}, {"week", "w1"}, {"current_page", "1"}, {"command", "22"}, {"device", "22"}}},
        {"result.php", {{"fbid", "m1"}, {"week_id", "w1"}, {"device", "22"}}},
        {"getwinner.php", {{"force", FORCE}, {"device", "22"}}},
    };
}

// Works on its own copy, so the caller's form stays whole and the field order is kept. A key that
// isn't in the form changes nothing, so a misspelt one would send the form unaltered.
Fields with(Fields f, const std::string& key, const std::string& value) {
    for (auto& [k, v] : f)
        if (k == key) v = value;
    return f;
}

Fields without(Fields f, const std::string& key) {
    std::erase_if(f, [&](const auto& kv) { return kv.first == key; });
    return f;
}

// Builds a long list of bad bodies, each made from a good form by a small change, and posts them
// all between two snapshots. Then it sends the good forms, to show that they would have been
// accepted.
TEST_F(Forms, RefusedFormsChangeNothing) {
    // A member with a score and an open ticket: plenty a wrongly accepted form could disturb.
    ASSERT_TRUE(registerMember("m1"));
    playRun("m1", {2500});
    ASSERT_TRUE(ticket("m1", 1));
    // Signed for the ticket just opened and at the server's current clock, so the untouched report
    // is acceptable and each altered copy is refused for its alteration.
    const Report open = signedReport("m1", 1, stageWorth(700), clock.load());
    const auto forms = gameForms(open);

    struct Bad {
        std::string label, endpoint, body;
        bool plain;
    };
    std::vector<Bad> bad;
    // Each probe is appended to the good value, not put in its place: week "w1" with the last
    // probe is sent as "w1t1;". Fields that are empty or numeric in the good form are spoilt in
    // the same way.
    const char* probes[] = {"1' OR '1'='1", "x\"; DROP TABLE members; --", "0 -- ", "a/*b*/", "x\\", "t1;"};
    // Names are text: a quote or a semicolon in one is a name's (O'Brien), taken as sent.
    const std::set<std::string> names = {"firstname", "lastname", "name",   "first_name",
                                         "last_name", "username", "gender", "email"};
    for (const Endpoint& e : forms) {
        for (const auto& [key, value] : e.form) {
            // Comes before the skip for names, because a name may hold any punctuation but still
            // may not be left out.
            bad.push_back({"without " + key, e.name, body(without(e.form, key)), e.plain});
            if (names.count(key)) continue;
            for (const char* probe : probes)
                bad.push_back({key + " = " + probe, e.name, body(with(e.form, key, value + probe)), e.plain});
        }
        // The form itself is whole and `x` is a field it doesn't use, so the check for control
        // characters has to cover the entire body and not just the fields that are read.
        bad.push_back({"extra field with a control character", e.name, body(e.form) + "&x=%01", e.plain});
    }
    // Takes a body that is already encoded, for faults that can't be written as a list of fields,
    // such as a cut escape, a stray "&" or a pair without "=".
    auto raw = [&](const std::string& label, const std::string& endpoint, std::string b, bool plain = false) {
        bad.push_back({label, endpoint, std::move(b), plain});
    };
    const std::string reg = "fbid=m5&firstname=Nok&lastname=Noi&phone=0899999999&device=22";
    // 0xC3 opens a two-byte sequence, but 0x28 is "(" and not a continuation byte.
    raw("invalid UTF-8", "register.php", "fbid=m5&firstname=%C3%28&lastname=Noi&phone=0899999999&device=22");
    // 0xC0 0xAF is "/" spread over two bytes, a form UTF-8 forbids. The next one, 0xED 0xA0 0x80,
    // would decode to U+D800, a surrogate, which is forbidden too.
    raw("overlong UTF-8", "register.php", "fbid=m5&firstname=%C0%AF&lastname=Noi&phone=0899999999&device=22");
    raw("UTF-16 surrogate", "register.php",
        "fbid=m5&firstname=%ED%A0%80&lastname=Noi&phone=0899999999&device=22");
    raw("NUL byte", "register.php", "fbid=m5&firstname=N%00k&lastname=Noi&phone=0899999999&device=22");
    // 0xC2 0x9B is well-formed UTF-8 for U+009B, so checking the encoding is not enough. The next
    // case, 0xC2 0x80, is U+0080, the lower end of that control range.
    raw("C1 control (CSI)", "register.php",
        "fbid=m5&firstname=N%C2%9Bk&lastname=Noi&phone=0899999999&device=22");
    raw("C1 control (first)", "register.php",
        "fbid=m5&firstname=Nok&lastname=N%C2%80i&phone=0899999999&device=22");
    raw("broken escape", "register.php", "fbid=m5&firstname=N%G0k&lastname=Noi&phone=0899999999&device=22");
    raw("cut escape", "register.php", reg + "%2");
    raw("key twice", "register.php", reg + "&fbid=m6");
    raw("pair without =", "register.php", reg + "&device");
    raw("empty segment", "register.php", reg + "&");
    raw("empty body", "register.php", "");
    raw("JSON body", "register.php", R"({"fbid":"m5","firstname":"Nok"})");
    raw("device 44", "register.php", "fbid=m5&firstname=Nok&lastname=Noi&phone=0899999999&device=44");
    // In a form body "+" means a space, so the device arrives as "22 " and must not be trimmed
    // into a valid 22.
    raw("device with a space", "register.php",
        "fbid=m5&firstname=Nok&lastname=Noi&phone=0899999999&device=22+");
    raw("fbid too long", "register.php",
        "fbid=" + std::string(65, '1') + "&firstname=Nok&lastname=Noi&phone=0899999999&device=22");
    raw("stage 4", "playgame.php", "fbid=m1&command=4&team_id=t1&player_id=0&week_id=w1&device=22");
    raw("stage 0", "playgame.php", "fbid=m1&command=0&team_id=t1&player_id=0&week_id=w1&device=22");
    raw("unknown club", "playgame.php", "fbid=m1&command=1&team_id=t7&player_id=0&week_id=w1&device=22");
    raw("player_id not a number", "playgame.php",
        "fbid=m1&command=1&team_id=t1&player_id=x&week_id=w1&device=22");
    raw("format_json not an object", "addmemberfb.php", body(with(profile("m9"), "format_json", "[1]")),
        true);
    raw("format_json not JSON", "addmemberfb.php", body(with(profile("m9"), "format_json", "{oops")), true);
    raw("a name with a tab", "register.php",
        "fbid=m5&firstname=N%09k&lastname=Noi&phone=0899999999&device=22");
    raw("format_json too deep", "addmemberfb.php",
        body(with(profile("m9"), "format_json", std::string(40, '[') + std::string(40, ']'))), true);
    // %2C is a comma, so the list arrives as "f1,,f2" with nothing between the commas.
    raw("request_ids with an empty id", "addinvitefriend.php", "fbid=m1&request_ids=f1%2C%2Cf2&device=22");
    raw("page 0", "ranking.php", "fbid=m1&week=w1&current_page=0&command=22&device=22");
    raw("command not a device", "ranking.php", "fbid=m1&week=w1&current_page=1&command=1&device=22");

    // Taken after the set-up and before the first bad form. One comparison after the loop covers
    // them all, so a difference says that something was stored but not by which form.
    const std::string before = snapshot();
    for (const Bad& b : bad) {
        std::string answer = postRaw(b.endpoint, b.body);
        if (b.plain) {
            EXPECT_EQ(answer, "N") << b.endpoint << ": " << b.label;
        } else {
            // With these arguments a parse error gives a discarded value instead of an exception.
            // is_object is then false, and `value`, which throws on anything but an object, is not
            // reached.
            json j = json::parse(answer, nullptr, false);
            EXPECT_TRUE(j.is_object() && j.value("status", "") == "false")
                << b.endpoint << ": " << b.label << " -> " << answer;
        }
    }
    EXPECT_EQ(snapshot(), before);

    // The same forms, whole, are accepted: the refusals above were about the one change each.
    for (const Endpoint& e : forms) {
        if (e.plain)
            EXPECT_EQ(postText(e.name, e.form), "Y") << e.name;
        else
            EXPECT_TRUE(ok(e.name, e.form)) << e.name;
    }
    // Shows that the snapshot does notice accepted forms. Without this, a snapshot that never
    // changed would satisfy the equality above.
    EXPECT_NE(snapshot(), before);
}

TEST_F(Forms, OversizedBodyIsRefusedBeforeAnyHandler) {
    const std::string before = snapshot();
    // A registration that is valid in shape but 8258 bytes long: 8200 letters of last name and 58
    // bytes around them.
    const std::string big =
        "fbid=m5&firstname=Nok&lastname=" + std::string(8200, 'a') + "&phone=0899999999&device=22";
    // Posted through the client directly, because the refusal to look for is the HTTP status 413
    // and not a "false" in the answer.
    auto res = client->Post("/register.php", big, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    // The limit holds whatever type the body claims to be.
    res = client->Post("/register.php", big, "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(snapshot(), before);
    // The server still answers after both refusals, and m5 was not registered by either.
    EXPECT_EQ(post("checkplay.php", {{"fbid", "m5"}, {"device", "22"}})["register"], "false");
}

// Fixes the set of paths that GET may reach. Refused are parent steps, plain or escaped, a
// trailing slash, a bare directory, a week without a winner's picture, and an endpoint the other
// tests reach by POST.
TEST_F(Forms, OnlyTheKnownPicturesAreServed) {
    struct Case {
        const char* path;
        int status;
        const char* magic;
    } cases[] = {
        {"/uploads/howtoplay.png", 200, "\x89PNG"},
        {"/uploads/ruleprize.png", 200, "\x89PNG"},
        {"/uploads/winner/w1.png", 200, "\x89PNG"},
        {"/images/share/100x100.jpg", 200, "\xFF\xD8\xFF"},
        {"/uploads/../campaign.db", 404, ""},
        {"/uploads/%2e%2e/campaign.db", 404, ""},
        {"/../pictures/uploads/howtoplay.png", 404, ""},
        {"/uploads/howtoplay.png/", 404, ""},
        {"/uploads/", 404, ""},
        {"/uploads/winner/w2.png", 404, ""},
        {"/statusmobile.php", 404, ""},
        {"/", 404, ""},
    };
    for (const Case& c : cases) {
        std::string b = get(c.path, c.status);
        // Compares just the leading bytes, which tell PNG from JPEG. For the 404 rows the magic is
        // empty and so is the substring, which leaves the status as their check.
        EXPECT_EQ(b.substr(0, std::string(c.magic).size()), c.magic) << c.path;
    }
}

TEST_F(Forms, RealPicturesAreServedAndNeverReplaced) {
    // The server from SetUp is stopped first, and its pictures are cleared, so the next start
    // finds one real file and must supply the others.
    srv.reset();
    std::filesystem::remove_all(dir / "pictures");
    std::filesystem::create_directories(dir / "pictures/uploads");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the server starts and looks at the file.
    std::ofstream(dir / "pictures/uploads/howtoplay.png", std::ios::binary) << "\x89PNG real art";
    startServer();
    EXPECT_EQ(get("/uploads/howtoplay.png", 200), "\x89PNG real art");
    EXPECT_EQ(get("/uploads/ruleprize.png", 200).substr(0, 4), "\x89PNG")
        << "the missing one gets a placeholder";
}

// Plays, picks a club, then replaces the server object and reads everything back through the new
// one, so the answers have to come from what was stored.
TEST_F(Forms, StateOutlivesARestart) {
    ASSERT_TRUE(registerMember("m1"));
    playRun("m1", {2500});
    ASSERT_TRUE(ok("selectteam.php", {{"fbid", "m1"}, {"id_team", "t2"}, {"device", "22"}}));
    srv.reset();
    startServer();
    EXPECT_EQ(post("checkplay.php", {{"fbid", "m1"}, {"device", "22"}})["register"], "true");
    // A new member has 3 plays, and the run before the restart used one of them.
    EXPECT_EQ(checkgame("m1")["count"], "2");
    EXPECT_EQ(ranking("m1")["myrank"]["pinball_point"], 2500);
    EXPECT_EQ(post("listteam.php", {{"fbid", "m1"}, {"device", "22"}})["teams"].size(), 1u);
    EXPECT_TRUE(ticket("m1", 2)) << "the earned stage 2 survives too";
}

} // namespace

// Names are data: whatever a player types (quotes, semicolons, "&", Thai, comment openers) is
// stored as sent and given back unescaped; only invalid UTF-8 and control characters are refused.
TEST_F(Forms, NamesAreStoredAndGivenBackAsSent) {
    struct Case {
        const char* fbid;
        std::string first, last;
    } cases[] = {
        {"n1", "O'Brien", "D'Arcy"},
        {"n2", "A&B", "x;y=z"},
        {"n3", "สมชาย", "ใจ \"ดี\""},
        {"n4", "Back\\slash", "--/*c*/ DROP TABLE members; --"},
        // U+00A0 comes right after the C1 controls, in the same lead byte: text, not control.
        {"n6", "Nok\u00a0Noi", "\u00bfQu\u00e9?"},
    };
    // The run gives each member a score, so that the ranking has a row for them, and the name is
    // read back from there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " " + c.last);
        ASSERT_TRUE(registerMember(c.fbid, c.first, c.last));
        ASSERT_TRUE(ok("selectteam.php", {{"fbid", c.fbid}, {"id_team", "t1"}, {"device", "22"}}));
        playRun(c.fbid, {2100});
        EXPECT_EQ(ranking(c.fbid)["myrank"]["name"], c.first + " " + c.last);
    }
    // A profile from the member sync is text too, its JSON as sent.
    Fields p = with(with(profile("n5"), "name", "Seán O'Neill"), "format_json", R"({"name":"x'; --"})");
    EXPECT_EQ(postText("addmemberfb.php", p), "Y");
    ASSERT_TRUE(registerMember("n5"));
    ASSERT_TRUE(ok("selectteam.php", {{"fbid", "n5"}, {"id_team", "t1"}, {"device", "22"}}));
    playRun("n5", {2100});
    // The member also has a registered name by now, but the synced one is shown.
    EXPECT_EQ(ranking("n5")["myrank"]["name"], "Seán O'Neill");
}
