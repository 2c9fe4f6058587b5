/*
 * Checks the deployment's settings file and keeps the one record the game shares. loadSettings
 * turns the JSON file into a checked Settings or a reason for refusing it; createAppData then
 * copies those settings into a fresh record, together with the screen size and the platform's own
 * values. From then on appData hands out that same record until createAppData replaces it. toJson
 * gives a printable view of it with the signing key masked.
 */
#include "app/appData.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

namespace app {

namespace {

std::unique_ptr<AppData>& instance() {
    static std::unique_ptr<AppData> record;
    return record;
}

// True for an empty text as well, so the caller has to check the length.
bool isLowerHex(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why url cannot be the base every endpoint is appended to, or "".
std::string baseAddressProblem(const std::string& url) {
    size_t at = url.rfind("http://", 0) == 0 ? 7 : url.rfind("https://", 0) == 0 ? 8 : 0;
    // at is tested first because back() on an empty text is undefined; an empty url stops at at ==
    // 0.
    if (at == 0 || url.back() != '/') return "must be an http(s) address ending in \"/\"";
    if (url.find_first_of("?#") != std::string::npos)
        return "must not carry a query or fragment: endpoint names are appended to it";
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
        return "must not hold spaces or control characters";
    const std::string authority = url.substr(at, url.find('/', at) - at);
    size_t colon = authority.rfind(':');
    // In a bracketed IPv6 address the last colon can belong to the address itself, which a "]"
    // after it shows: "[::1]" has no port, "[::1]:8080" has one.
    if (colon != std::string::npos && authority.find(']', colon) != std::string::npos)
        colon = std::string::npos;
    const std::string host = authority.substr(0, colon == std::string::npos ? authority.size() : colon);
    if (host.empty()) return "names no host";
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        // std::stoi throws on text without digits and on overflow. The tests before it leave one
        // to five digits, 99999 at most, and also refuse a colon with nothing after it.
        if (!isDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535)
            return "has a port that is not 1 to 65535";
    }
    return "";
}

bool isWord(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool isPermissionName(const std::string& s) {
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

} // namespace

// Fills a local Settings and hands it over only after the last check, so a failed load leaves out
// as it was.
bool loadSettings(const std::string& file, Settings& out, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read settings file " + file;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // A key given twice would silently keep one of the two values: which one was meant is unknowable.
    std::vector<std::set<std::string>> keysSeen;
    std::string twice;
    // The check runs during parsing because the finished object holds each key once and can no
    // longer show a repeat. keysSeen is a stack with one set per open object: the same key in two
    // different objects is fine, a repeat inside one is caught at any depth.
    nlohmann::json::parser_callback_t noDuplicates = [&](int, nlohmann::json::parse_event_t event,
                                                         nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) keysSeen.emplace_back();
        if (event == E::object_end && !keysSeen.empty()) keysSeen.pop_back();
        if (event == E::key && !keysSeen.empty() &&
            !keysSeen.back().insert(parsed.get<std::string>()).second && twice.empty())
            twice = parsed.get<std::string>();
        return true;
    };
    // With exceptions off, broken JSON comes back as a discarded value, which is not an object. A
    // syntax error, an empty file and a top-level list thus all end in the message below.
    nlohmann::json j = nlohmann::json::parse(text.str(), noDuplicates, false);
    if (!j.is_object()) {
        error = "settings file " + file + " is not a JSON object";
        return false;
    }
    if (!twice.empty()) {
        error = "settings file " + file + " gives the key \"" + twice + "\" twice";
        return false;
    }
    Settings s;
    std::pair<const char*, std::string*> keys[] = {
        {"HOST", &s.HOST},
        {"KEYMD5", &s.KEYMD5},
        {"force", &s.force},
        {"appId", &s.appId},
        {"page_id", &s.page_id},
        {"m_page", &s.m_page},
        {"url_app", &s.url_app},
        {"share_picture", &s.share_picture},
        {"store_android", &s.store_android},
        {"store_ios", &s.store_ios},
        {"team_name_default", &s.team_name_default},
        {"fb_client_token", &s.fb_client_token},
    };
    std::string missing;
    // The loop goes on after a gap so that one message names every key concerned, as in "HOST,
    // force". An empty text passes here.
    for (auto& [key, field] : keys) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string())
            missing += std::string(missing.empty() ? "" : ", ") + key;
        else
            *field = it->get<std::string>();
    }
    if (!missing.empty()) {
        error = "settings file " + file + " lacks text values for: " + missing;
        return false;
    }
    // An absent optional key keeps its default from Settings, but a value of the wrong type stops
    // the load.
    if (auto it = j.find("graph_base"); it != j.end()) {
        if (!it->is_string()) {
            error = "settings: graph_base must be a text";
            return false;
        }
        s.graph_base = it->get<std::string>();
    }
    if (auto it = j.find("fb_www"); it != j.end()) {
        if (!it->is_string()) {
            error = "settings: fb_www must be a text";
            return false;
        }
        s.fb_www = it->get<std::string>();
    }
    for (auto [key, opening, field] : {std::tuple{"fb_caption", FB_CAPTION_OPENING, &s.fb_caption},
                                       std::tuple{"fb_share", FB_SHARE_OPENING, &s.fb_share}}) {
        auto it = j.find(key);
        if (it == j.end()) continue;
        if (!it->is_string() || it->get<std::string>().rfind(opening, 0) != 0) {
            error = std::string("settings: ") + key + " must be a text that begins with \"" + opening + "\"";
            return false;
        }
        *field = it->get<std::string>();
    }
    if (auto it = j.find("permission"); it != j.end()) {
        bool ok = it->is_array() && !it->empty();
        std::vector<std::string> list;
        // A value that is not a list is replaced by an empty array here. Once one name fails, ok
        // stays false and nothing more is collected.
        for (const auto& p : ok ? *it : nlohmann::json::array()) {
            ok = ok && p.is_string() && isPermissionName(p.get<std::string>());
            if (ok) list.push_back(p.get<std::string>());
        }
        if (!ok) {
            error =
                "settings: permission must be a non-empty list of permission names (letters, digits, \"_\")";
            return false;
        }
        s.permission = std::move(list);
    }
    if (auto it = j.find("http_timeout_ms"); it != j.end()) {
        // 15000.0 is refused because it is not stored as an integer. An unsigned value too large
        // for long long turns negative and fails the lower limit: 18446744073709551615 becomes -1.
        if (!it->is_number_integer() || it->get<long long>() < 100 || it->get<long long>() > 600000) {
            error = "settings: http_timeout_ms must be a whole number of milliseconds from 100 to 600000";
            return false;
        }
        s.http_timeout_ms = it->get<long>();
    }
    if (auto it = j.find("replay_proof"); it != j.end()) {
        if (!it->is_boolean()) {
            error = "settings: replay_proof must be true or false";
            return false;
        }
        s.replay_proof = it->get<bool>();
    }
    // Comes after the optional keys so that it tests the final addresses, given or default.
    for (auto [name, url] : {std::pair{"HOST", &s.HOST}, std::pair{"graph_base", &s.graph_base},
                             std::pair{"fb_www", &s.fb_www}}) {
        std::string why = baseAddressProblem(*url);
        if (!why.empty()) {
            error = std::string("settings: ") + name + " " + why;
            return false;
        }
    }
    if (s.fb_client_token.empty() || s.fb_client_token.size() > 256 || !isWord(s.fb_client_token)) {
        error = "settings: fb_client_token must be the app's client token (letters and digits)";
        return false;
    }
    if (s.KEYMD5.size() != 32 || !isLowerHex(s.KEYMD5)) {
        error = "settings: KEYMD5 must be 32 lower-case hexadecimal characters";
        return false;
    }
    // Kept as text so that leading zeros survive: "007" stays "007".
    if (s.force.size() != 3 || !isDigits(s.force)) {
        error = "settings: force must be three decimal digits";
        return false;
    }
    s.file = file;
    out = std::move(s);
    return true;
}

// LEVEL1 to LEVEL3 are tuning constants and stay as they are.
void AppData::reset() {
    GAMELEVEL1 = GAMELEVEL2 = GAMELEVEL3 = 0;
}

// A field added to AppData must be added here by hand, and masked if it is secret. By default
// nlohmann::json sorts object keys, so the output does not follow the order written here.
nlohmann::json AppData::toJson() const {
    nlohmann::json weeks = nlohmann::json::array();
    for (const Week& w : list_week)
        weeks.push_back({{"id_week", w.id_week}, {"name_week", w.name_week}});
    return {
        {"MAXTIME", MAXTIME},
        {"LEVEL1", LEVEL1},
        {"LEVEL2", LEVEL2},
        {"LEVEL3", LEVEL3},
        {"SCOREGOAL", SCOREGOAL},
        {"SCOREBONUSTOP", SCOREBONUSTOP},
        {"SCOREBONUSBIG", SCOREBONUSBIG},
        {"SCOREBONUSHUMAN", SCOREBONUSHUMAN},
        {"SCOREBUMPERGREEN", SCOREBUMPERGREEN},
        {"SCOREBUMPER", SCOREBUMPER},
        {"flipperFlipSpeed", flipperFlipSpeed},
        {"flipperLowerSpeed", flipperLowerSpeed},
        {"resolutionScale", resolutionScale},
        {"ballRadius", ballRadius},
        {"sWidth", sWidth},
        {"sHeight", sHeight},
        {"xCo", xCo},
        {"yCo", yCo},
        {"embedfont", embedfont},
        {"likestore", likestore},
        {"DeviceType", DeviceType},
        {"HOST", HOST},
        {"KEYMD5", "***"},
        {"force", force},
        {"appId", appId},
        {"permission", permission},
        {"page_id", page_id},
        {"m_page", m_page},
        {"url_app", url_app},
        {"share_picture", share_picture},
        {"graph_base", graph_base},
        {"fb_www", fb_www},
        {"fb_caption", fb_caption},
        {"fb_share", fb_share},
        {"http_timeout_ms", http_timeout_ms},
        {"replay_proof", replay_proof},
        {"thisVersion", thisVersion},
        {"soundOnOff", soundOnOff},
        {"playIntro", playIntro},
        {"likepage", likepage},
        {"scene", scene},
        {"serverVersion", serverVersion},
        {"user_id", user_id},
        {"user_name", user_name},
        {"user_fstname", user_fstname},
        {"user_email", user_email},
        {"user_pic", user_pic},
        {"register", register_},
        {"countplay", countplay},
        {"current_week", current_week},
        {"list_week", weeks},
        {"teamId", teamId},
        {"teamName", teamName},
        {"teamRank", teamRank},
        {"playerID", playerID},
        {"GAMELEVEL1", GAMELEVEL1},
        {"GAMELEVEL2", GAMELEVEL2},
        {"GAMELEVEL3", GAMELEVEL3},
    };
}

// Called before createAppData, this builds a record of defaults, with an empty HOST and a screen
// size of 0. The reference is valid only until the next createAppData.
AppData& appData() {
    if (!instance()) instance() = std::make_unique<AppData>();
    return *instance();
}

// Destroys the old record, so references taken from it earlier must not be used again. A second
// call also drops the user, the weeks and the stage scores.
AppData& createAppData(const std::string& platformName, double contentWidth, double contentHeight,
                       const Settings& settings) {
    instance() = std::make_unique<AppData>();
    AppData& a = *instance();
    a.sWidth = contentWidth;
    a.sHeight = contentHeight;
    a.xCo = contentWidth / 2;
    a.yCo = contentHeight / 2;
    // Names are compared exactly; anything but "Win" or "Android" takes the last branch.
    // DeviceType also goes to the server, as the device value of every campaign request.
    if (platformName == "Win") {
        a.embedfont = "DB HelvethaicaMon X 65 Med";
        a.likestore = "";
        a.DeviceType = 11;
    } else if (platformName == "Android") {
        a.embedfont = "PTF55SF";
        a.likestore = settings.store_android;
        a.DeviceType = 22;
    } else {
        a.embedfont = "DBHelvethaicaMonX-65Med";
        a.likestore = settings.store_ios;
        a.DeviceType = 33;
    }
    // fb_client_token is not copied, so the record never holds it and toJson cannot print it.
    a.HOST = settings.HOST;
    a.KEYMD5 = settings.KEYMD5;
    a.force = settings.force;
    a.appId = settings.appId;
    a.page_id = settings.page_id;
    a.m_page = settings.m_page;
    a.url_app = settings.url_app;
    a.share_picture = settings.share_picture;
    a.graph_base = settings.graph_base;
    a.fb_www = settings.fb_www;
    a.permission = settings.permission;
    a.fb_caption = settings.fb_caption;
    a.fb_share = settings.fb_share;
    a.http_timeout_ms = settings.http_timeout_ms;
    a.replay_proof = settings.replay_proof;
    a.teamName = settings.team_name_default;
    return a;
}

} // namespace app
