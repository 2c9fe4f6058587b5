// Settings that cannot work are refused at start, each with a reason.
#include "app/appData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// A complete settings file with one value replaced (or one raw member added after the rest).
std::string settingsText(const std::string& host, const std::string& extra = "") {
    return R"({"HOST":")" + host + R"(","KEYMD5":"0123456789abcdef0123456789abcdef","force":"123",)" +
           R"("appId":"1","page_id":"2","m_page":"","url_app":"","share_picture":"","store_android":"",)" +
           R"("store_ios":"","team_name_default":"","fb_client_token":"abc")" + extra + "}";
}

} // namespace

TEST(Settings, AddressesAndKeysThatCannotWorkAreRefused) {
    struct Case {
        std::string text;
        const char* says; // "" when the file is fine
    } cases[] = {
        {settingsText("http://127.0.0.1:8391/"), ""},
        {settingsText("https://campaign.example.com/game/"), ""},
        {settingsText("http://[::1]/"), ""},
        {settingsText("http://[::1]:8080/"), ""},
        {settingsText("http://"), "HOST names no host"},
        {settingsText("http:"), "HOST must be an http(s) address ending in \"/\""},
        {settingsText("http:///"), "HOST names no host"},
        {settingsText("https:///game/"), "HOST names no host"},
        {settingsText("http://:8391/"), "HOST names no host"},
        {settingsText("http://host/?a=1/"), "HOST must not carry a query"},
        {settingsText("http://host/x?/"), "HOST must not carry a query"},
        {settingsText("http://host/#top/"), "HOST must not carry a query or fragment"},
        {settingsText("http://host:80x/"), "HOST has a port that is not 1 to 65535"},
        {settingsText("http://host:0/"), "HOST has a port that is not 1 to 65535"},
        {settingsText("http://host:65536/"), "HOST has a port that is not 1 to 65535"},
        {settingsText("http://ho st/"), "HOST must not hold spaces"},
        {settingsText("http://host/", R"(,"graph_base":"https://?x/")"), "graph_base must not carry a query"},
        // A key given twice: whichever value won, half the file would be ignored.
        {settingsText("http://host/", R"(,"HOST":"http://other/")"), "gives the key \"HOST\" twice"},
        {settingsText("http://host/", R"(,"force":"123")"), "gives the key \"force\" twice"},
        {settingsText("http://host/", R"(,"extra":{"a":1,"a":2})"), "gives the key \"a\" twice"},
        // The replay proof is on or off, nothing else.
        {settingsText("http://host/", R"(,"replay_proof":true)"), ""},
        {settingsText("http://host/", R"(,"replay_proof":"yes")"), "replay_proof must be true or false"},
        {settingsText("http://host/", R"(,"replay_proof":1)"), "replay_proof must be true or false"},
        // The same name in two different objects is no repetition.
        {settingsText("http://host/", R"(,"x":{"HOST":1},"y":{"HOST":2})"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = ::testing::TempDir() + "/settings-refused.json";
        std::ofstream(path) << c.text;
        app::Settings s;
        std::string error;
        const bool ok = app::loadSettings(path, s, error);
        EXPECT_EQ(ok, !*c.says) << error;
        if (*c.says) {
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}
