/*
 * Checks the application state and the settings it is built from. loadSettings fills a Settings
 * from a JSON file or returns false with a reason, and createAppData turns settings, a platform
 * name and a screen size into the state. The tests use config/dev.json or write small files to the
 * temp directory, so edits to dev.json can change their results.
 */
#include "support/Fixture.h"

#include "app/appData.h"

#include <fstream>

using namespace platform;

namespace {
// Every required key with a valid value except fb_client_token, without the braces.
#define TW_VALID_BASE                                                                                        \
    "\"HOST\":\"http://x/"                                                                                   \
    "\",\"KEYMD5\":\"0123456789abcdef0123456789abcdef\",\"force\":\"123\",\"appId\":\"1\","                  \
    "\"page_id\":\"2\",\"m_page\":\"\",\"url_app\":\"\",\"share_picture\":\"\",\"store_android\":\"\","      \
    "\"store_ios\":\"\",\"team_name_default\":\"\""
// Uses EXPECT because GoogleTest's ASSERT macros work only in functions that return void. After a
// failed load the calling test therefore goes on with whatever s then holds.
app::Settings devSettings() {
    app::Settings s;
    std::string error;
    EXPECT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
    return s;
}
} // namespace

// BlackBerry is expected to match iPhone OS in font, device type and having a store link. The type
// is more than a label: Android's 22 is also the device value in the campaign requests.
TEST(AppData, PlatformTableAndGeometry) {
    struct Case {
        const char* platform;
        const char* font;
        int type;
        bool store;
    } cases[] = {
        {"Win", "DB HelvethaicaMon X 65 Med", 11, false},
        {"Android", "PTF55SF", 22, true},
        {"iPhone OS", "DBHelvethaicaMonX-65Med", 33, true},
        {"BlackBerry", "DBHelvethaicaMonX-65Med", 33, true},
    };
    app::Settings s = devSettings();
    for (const Case& c : cases) {
        app::AppData& a = app::createAppData(c.platform, 320, 570, s);
        EXPECT_EQ(a.embedfont, c.font);
        EXPECT_EQ(a.DeviceType, c.type);
        EXPECT_EQ(a.likestore.empty(), !c.store) << c.platform;
        EXPECT_EQ(a.xCo * 2, a.sWidth);
        EXPECT_EQ(a.yCo * 2, a.sHeight);
        EXPECT_EQ(a.ballRadius, 5);
        EXPECT_TRUE(a.soundOnOff);
        EXPECT_EQ(a.teamName, s.team_name_default);
    }
    // The loop only checks whether a store link is present; these two check that each platform
    // gets its own.
    EXPECT_EQ(app::createAppData("Android", 320, 570, s).likestore, s.store_android);
    EXPECT_EQ(app::createAppData("iPhone OS", 320, 570, s).likestore, s.store_ios);
}

TEST(AppData, ResetClearsOnlyTheStageScores) {
    app::AppData& a = app::createAppData("Win", 320, 570, devSettings());
    // The fields checked below all get a value that is neither empty nor zero, so a reset that
    // clears too much or too little shows.
    a.GAMELEVEL1 = 2100, a.GAMELEVEL2 = 3300, a.GAMELEVEL3 = 900;
    a.countplay = "4", a.user_id = "42", a.user_name = "Somchai Jaidee", a.teamId = "7", a.teamName = "Club";
    a.reset();
    EXPECT_EQ(a.GAMELEVEL1 + a.GAMELEVEL2 + a.GAMELEVEL3, 0);
    EXPECT_EQ(a.countplay, "4");
    EXPECT_EQ(a.user_id, "42");
    EXPECT_EQ(a.user_name, "Somchai Jaidee");
    EXPECT_EQ(a.teamId, "7");
    EXPECT_EQ(a.teamName, "Club");
}

// Searching the whole dump, and not just the masked field, catches the key turning up under
// another name as well. The last two checks require fields that nothing has filled yet to appear
// as empty text and 0 rather than null.
TEST(AppData, StateNeverShowsTheKey) {
    app::AppData& a = app::createAppData("Win", 320, 570, devSettings());
    nlohmann::json j = a.toJson();
    EXPECT_EQ(j["KEYMD5"], "***");
    EXPECT_EQ(j.dump().find(a.KEYMD5), std::string::npos);
    EXPECT_EQ(j["register"], "");
    EXPECT_EQ(j["serverVersion"], 0);
}

// After the first two rows, each one spoils a single setting of an otherwise valid file, and says
// is the piece of the message that names it. The shared base leaves out fb_client_token so that a
// row can omit it, give it a bad value, or follow it with one bad optional setting.
TEST(Settings, BadFilesAreRefusedWithAReason) {
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"not json", "not a JSON object"},
        {R"({"HOST": "http://x/"})", "lacks text values for: KEYMD5"},
        {R"({"HOST":"ftp://x/","KEYMD5":"0123456789abcdef0123456789abcdef","force":"123","appId":"1","page_id":"2",
            "m_page":"","url_app":"","share_picture":"","store_android":"","store_ios":"","team_name_default":"","fb_client_token":"abc"})",
         "HOST"},
        {R"({"HOST":"http://x/","KEYMD5":"0123456789ABCDEF0123456789abcdef","force":"123","appId":"1","page_id":"2",
            "m_page":"","url_app":"","share_picture":"","store_android":"","store_ios":"","team_name_default":"","fb_client_token":"abc"})",
         "KEYMD5"},
        {R"({"HOST":"http://x/","KEYMD5":"0123456789abcdef0123456789abcdef","force":"12","appId":"1","page_id":"2",
            "m_page":"","url_app":"","share_picture":"","store_android":"","store_ios":"","team_name_default":"","fb_client_token":"abc"})",
         "force"},
        {"{" TW_VALID_BASE "}", "lacks text values for: fb_client_token"},
        {"{" TW_VALID_BASE R"(,"fb_client_token":"a|b"})", "fb_client_token"},
        {"{" TW_VALID_BASE R"(,"fb_client_token":""})", "fb_client_token"},
        {"{" TW_VALID_BASE R"(,"fb_client_token":"abc","fb_www":"ftp://www/"})", "fb_www"},
        {"{" TW_VALID_BASE R"(,"fb_client_token":"abc","fb_www":"http://www"})", "fb_www"},
        {"{" TW_VALID_BASE R"(,"fb_client_token":"abc","permission":[]})", "permission"},
        {"{" TW_VALID_BASE R"(,"fb_client_token":"abc","permission":"email"})", "permission"},
        {"{" TW_VALID_BASE R"(,"fb_client_token":"abc","permission":["email",3]})", "permission"},
        {"{" TW_VALID_BASE R"(,"fb_client_token":"abc","permission":["email,user_likes"]})", "permission"},
        {"{" TW_VALID_BASE R"(,"fb_client_token":"abc","fb_caption":"Join us"})", "fb_caption"},
        {"{" TW_VALID_BASE R"(,"fb_client_token":"abc","fb_caption":7})", "fb_caption"},
        {"{" TW_VALID_BASE R"(,"fb_client_token":"abc","fb_share":"points"})", "fb_share"},
    };
    for (const Case& c : cases) {
        std::string path = ::testing::TempDir() + "/settings.json";
        // The temporary stream closes at the end of this statement, so the text is written out
        // before loadSettings opens the file. The same path is overwritten for each row.
        std::ofstream(path) << c.text;
        app::Settings s;
        std::string error;
        EXPECT_FALSE(app::loadSettings(path, s, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    app::Settings s;
    std::string error;
    EXPECT_FALSE(app::loadSettings("/nonexistent/dev.json", s, error));
}

TEST(Settings, FacebookSettingsHaveTheirDefaultsAndTakeTheirValues) {
    app::Settings s = devSettings();
    EXPECT_EQ(s.fb_www, "http://127.0.0.1:8391/www/");
    EXPECT_EQ(s.graph_base, "http://127.0.0.1:8391/graph/");
    EXPECT_FALSE(s.fb_client_token.empty());
    const std::string path = ::testing::TempDir() + "/fb-settings.json";
    std::ofstream(path) << "{" TW_VALID_BASE
                           R"(,"fb_client_token":"abc","permission":["email","public_profile"]})";
    std::string error;
    // Loads into an s that already holds the dev.json values. This file gives no fb_www, yet the
    // next check expects the built-in one, so loading has to return omitted settings to their
    // defaults instead of keeping what s held.
    ASSERT_TRUE(app::loadSettings(path, s, error)) << error;
    EXPECT_EQ(s.fb_www, "https://www.facebook.com/");
    EXPECT_EQ(s.permission, (std::vector<std::string>{"email", "public_profile"}));
    // rfind with position 0 can match only at the very start, so this is a starts-with test that
    // leaves the rest of the wording free.
    EXPECT_EQ(s.fb_caption.rfind("ตอนนี้คุณ {*actor*} ", 0), 0u); // the campaign's wording by default
    EXPECT_EQ(s.fb_share.rfind(" คะแนน ", 0), 0u);
    EXPECT_EQ(app::createAppData("Win", 320, 570, s).permission, s.permission);
    EXPECT_EQ(app::Settings{}.permission,
              (std::vector<std::string>{"publish_actions", "email", "user_likes", "user_birthday"}));
}
#undef TW_VALID_BASE
