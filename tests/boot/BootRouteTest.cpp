// The boot check's routing as a pure function of the answer: the version rule on both sides of
// the game's own version, and what the answer leaves in appData.
#include "boot/loaddata.h"

#include "app/appData.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

app::campaign::Answer accepted(json data) {
    app::campaign::Answer a;
    a.outcome = app::campaign::Outcome::Accepted;
    a.data = std::move(data);
    return a;
}

} // namespace

TEST(BootRoute, TheVersionIsReadAsANumberInAnyForm) {
    struct Case {
        int thisVersion;
        json version; // null: no version in the answer
        const char* scene;
    } cases[] = {
        // Equal, in every form a server may write it.
        {1, 1, "home"},
        {1, 1.0, "home"},
        {1, "1", "home"},
        {1, " 1", "home"},
        {1, "1 ", "home"},
        {1, "\t1\r\n", "home"},
        {1, "1e0", "home"},
        {1, "1E0", "home"},
        {1, "10e-1", "home"},
        {1, "1.0", "home"},
        {1, "1.", "home"},
        {1, "+1", "home"},
        {1, "001", "home"},
        {2, "2", "home"},
        {2, " 2.00 ", "home"},
        {2, "0.2e1", "home"},
        // Below, between and above, on both sides of the game's version.
        {1, 0, "updateapplication"},
        {1, "0.999", "updateapplication"},
        {1, "1.001", "updateapplication"},
        {1, 1.5, "updateapplication"},
        {1, "2", "updateapplication"},
        {1, -1, "updateapplication"},
        {2, 1, "updateapplication"},
        {2, "1.5", "updateapplication"},
        {2, "2.5", "updateapplication"},
        {2, 3, "updateapplication"},
        // Not a number at all.
        {1, nullptr, "updateapplication"},
        {1, "", "updateapplication"},
        {1, "   ", "updateapplication"},
        {1, "one", "updateapplication"},
        {1, "1x", "updateapplication"},
        {1, "1 1", "updateapplication"},
        {1, "0x1", "updateapplication"},
        {1, "inf", "updateapplication"},
        {1, "nan", "updateapplication"},
        {1, "1e", "updateapplication"},
        {1, "1e999", "updateapplication"},
        {1, true, "updateapplication"},
        {1, json::array({1}), "updateapplication"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "thisVersion " << c.thisVersion << ", version " << c.version.dump());
        app::AppData& a = app::createAppData("Win", 320, 570, {});
        a.thisVersion = c.thisVersion;
        json data = {{"status", "true"}};
        if (!c.version.is_null()) data["version"] = c.version;
        EXPECT_EQ(boot::loaddata::nextScene(accepted(data)), c.scene);
    }
}

TEST(BootRoute, TheServersVersionIsKeptAsItsTextAndAMissingWeekKeepsTheOneHeld) {
    struct Case {
        json answer;
        const char* serverVersion;
        const char* current_week;
    } cases[] = {
        {{{"status", "true"}, {"version", " 1"}, {"current_week", "4"}}, " 1", "4"},
        {{{"status", "true"}, {"version", 1}, {"current_week", 5}}, "1", "5"},
        {{{"status", "true"}, {"version", 2.5}}, "2.5", "3"},
        {{{"status", "true"}}, "", "3"},
        // Sent empty or null: no week, so the held one stays (and so do the held weeks).
        {{{"status", "true"}, {"version", "1"}, {"current_week", ""}, {"list_week", ""}}, "1", "3"},
        {{{"status", "true"}, {"version", "1"}, {"current_week", nullptr}, {"list_week", nullptr}}, "1", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        app::AppData& a = app::createAppData("Win", 320, 570, {});
        EXPECT_EQ(a.serverVersion, "0"); // before any answer
        a.current_week = "3";
        a.list_week = {{"3", "W3"}};
        boot::loaddata::store(accepted(c.answer));
        EXPECT_EQ(a.serverVersion, c.serverVersion);
        EXPECT_EQ(a.current_week, c.current_week);
        EXPECT_EQ(a.list_week.size(), 1u);                       // no answer here brings a list of weeks
        EXPECT_EQ(a.toJson()["serverVersion"], c.serverVersion); // the driver's state shows the text
    }
}
