#pragma once
// The game's one shared record: tuning constants, campaign settings, platform values and what the
// game learns while it runs. Every screen reads and writes it by field name.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace app {

struct Week {
    std::string id_week;
    std::string name_week;
};

inline constexpr const char* FB_CAPTION_OPENING = "ตอนนี้คุณ {*actor*} ";
inline constexpr const char* FB_CAPTION_DEFAULT =
    "ตอนนี้คุณ {*actor*} ได้เข้าร่วมแคมเปญ Tidewell แล้ว ลุ้นบินไปชมฟุตบอลลีกติดขอบสนาม";
inline constexpr const char* FB_SHARE_OPENING = " คะแนน ";
inline constexpr const char* FB_SHARE_DEFAULT =
    " คะแนน Moravel ชวนคุณมาร่วมแคมเปญ Tidewell ลุ้นบินไปชมฟุตบอลลีกติดขอบสนาม";

// The deployment's settings, read from the settings file at start.
struct Settings {
    std::string HOST, KEYMD5, force, appId, page_id, m_page, url_app;
    std::string share_picture, store_android, store_ios, team_name_default;
    // Optional: where profile pictures come from (tests point it at a local server), and how long
    // a request may take.
    std::string graph_base = "https://graph.facebook.com/";
    // Facebook: the app's client token (for the device login), the base of its web pages, and the
    // permissions the campaign's app is granted (today's Facebook refuses publish_actions).
    std::string fb_client_token;
    std::string fb_www = "https://www.facebook.com/";
    std::vector<std::string> permission{"publish_actions", "email", "user_likes", "user_birthday"};
    // Campaign content of the feed posts: the first-visit caption, and what follows the run's
    // total in the game-over share.
    std::string fb_caption = FB_CAPTION_DEFAULT;
    std::string fb_share = FB_SHARE_DEFAULT;
    std::string file; // where these came from
    long http_timeout_ms = 15000;
    // After each accepted score report, post the stage's replay to HOST's stagereplay.php.
    bool replay_proof = false;
};

// Reads and checks a settings file; on failure returns false and says why in error.
bool loadSettings(const std::string& file, Settings& out, std::string& error);

struct AppData {
    // --- tuning constants ---
    int MAXTIME = 30;
    int LEVEL1 = 2000;
    int LEVEL2 = 3000;
    int LEVEL3 = 0;
    int SCOREGOAL = 1000;
    int SCOREBONUSTOP = 200;
    int SCOREBONUSBIG = 100;
    int SCOREBONUSHUMAN = 50;
    int SCOREBUMPERGREEN = 20;
    int SCOREBUMPER = 10;
    double flipperFlipSpeed = 700;
    double flipperLowerSpeed = 350;
    double resolutionScale = 0.5;
    double ballRadius = 20 * 0.5 * 0.5;

    // --- screen geometry, fixed at creation ---
    double sWidth = 0, sHeight = 0, xCo = 0, yCo = 0;

    // --- platform-dependent values ---
    std::string embedfont;
    std::string likestore;
    int DeviceType = 33;

    // --- campaign and Facebook settings ---
    std::string HOST;
    std::string KEYMD5; // signing key: never printed
    std::string force;  // guard value of the requests that carry no user
    std::string appId;
    std::vector<std::string> permission{"publish_actions", "email", "user_likes", "user_birthday"};
    std::string page_id;
    std::string m_page;
    std::string url_app;
    std::string share_picture;
    std::string graph_base;
    std::string fb_www;
    std::string fb_caption = FB_CAPTION_DEFAULT, fb_share = FB_SHARE_DEFAULT;
    long http_timeout_ms = 15000;
    bool replay_proof = false;
    int thisVersion = 1;

    // --- run-time state ---
    bool soundOnOff = true;
    bool playIntro = false;
    bool likepage = false;
    std::string scene;
    std::string serverVersion = "0"; // "0" until the server announces its version, then its text
    std::string user_id, user_name, user_fstname, user_email, user_pic;
    std::string register_; // "register" is a C++ keyword
    std::string countplay = "0";
    std::string current_week = "1";
    std::vector<Week> list_week;
    std::string teamId, teamName, teamRank;
    std::string playerID;
    int GAMELEVEL1 = 0, GAMELEVEL2 = 0, GAMELEVEL3 = 0;

    // Clears the stage scores of the run, nothing else.
    void reset();
    // Every field under its own name; the signing key as "***".
    nlohmann::json toJson() const;
};

// The shared record. create() makes it anew from the platform and the settings (start-up, tests).
AppData& appData();
AppData& createAppData(const std::string& platformName, double contentWidth, double contentHeight,
                       const Settings& settings);

} // namespace app
