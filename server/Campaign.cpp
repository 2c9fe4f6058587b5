/*
 * Reads the server's settings and the campaign from JSON and hands out only values that passed
 * their checks. A loader reads the whole file, parses it without exceptions and fills a result
 * struct field by field; the first problem ends the work with an empty optional and a reason in
 * error, so callers never get a half-filled result. Within a campaign the order matters: the weeks
 * are read before current_week is looked up among them, and the clubs before the weeks' team
 * points are matched to them. The lookups by id serve both this checking and later users of the
 * finished Campaign.
 */
#include "server/Campaign.h"

#include "server/Form.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

namespace server {

namespace {

using nlohmann::json;

// Binary mode keeps the bytes as they are. An empty file is no error here: it gives an empty text,
// which the JSON parse then refuses.
std::optional<std::string> readFile(const std::string& file, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file;
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Campaign texts go back to the game in answers and into the store, so they obey the same rules as
// the game's own free text.
bool cleanText(const json& j, std::size_t maxBytes = 200) {
    // The type test comes first because get_ref throws on anything but a string. The limit counts
    // bytes, not characters: 200 bytes hold 66 Thai letters of three bytes each.
    if (!j.is_string()) return false;
    const auto& s = j.get_ref<const std::string&>();
    return !s.empty() && s.size() <= maxBytes && isValidUtf8(s) && !hasControl(s);
}

bool cleanId(const json& j) {
    return j.is_string() && !j.get_ref<const std::string&>().empty() &&
           isMemberId(j.get_ref<const std::string&>());
}

// Has three outcomes: a missing key gives the fallback, a whole number from 0 to 1000000 gives
// itself, and anything else gives nullopt. A key that is present but null is therefore an error,
// not a request for the default.
std::optional<std::int64_t> count(const json& obj, const char* key, std::int64_t fallback) {
    if (!obj.contains(key)) return fallback;
    const json& v = obj[key];
    // The type test guards the get calls after it. A value written as 3.0 is a floating-point
    // number to the parser and is refused.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 1000000)
        return std::nullopt;
    return v.get<std::int64_t>();
}

} // namespace

// Returns null for an unknown id. The pointer leads into the weeks vector, so adding a week can
// leave it dangling; the parser uses it only as a yes or no.
const Week* Campaign::week(const std::string& id) const {
    for (const Week& w : weeks)
        if (w.id_week == id) return &w;
    return nullptr;
}

// Same contract as week(): null when unknown, otherwise valid only while clubs is not changed.
const Club* Campaign::club(const std::string& id) const {
    for (const Club& c : clubs)
        if (c.id_team == id) return &c;
    return nullptr;
}

bool isOperatorName(const std::string& name) {
    return !name.empty() && isMemberId(name);
}

// Checks the path as text, part by part between slashes, without touching the disk. "week1/a.png"
// passes; "/a.png", "a//b.png" and "../a.png" do not.
bool isSafePicturePath(const std::string& path) {
    if (path.empty() || path.size() > 200 || path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    // The last part sets start to size + 1, which ends the loop: for "a/b.png" (7 characters)
    // start goes 0, 2, 8.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        // A list of allowed characters, so backslash, colon, percent, space and all non-ASCII
        // bytes are refused without being named.
        for (char c : part)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                  c == '-' || c == '.'))
                return false;
        start = end + 1;
    }
    // The comparison is strict, so a path that is nothing but ".png" fails. Case counts too:
    // "a.PNG" is refused.
    auto endsWith = [&](const char* ext) {
        std::string e(ext);
        return path.size() > e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    return endsWith(".png") || endsWith(".jpg");
}

// KEYMD5 and force are required and stop the load when missing, empty or not text. The remaining
// settings are optional, and an unusable value leaves the field's default without an error.
std::optional<ServerSettings> loadServerSettings(const std::string& file, std::string& error) {
    auto text = readFile(file, error);
    if (!text) return std::nullopt;
    // The false turns exceptions off: malformed text comes back as a discarded value, tested next.
    json j = json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = file + " is not a JSON object";
        return std::nullopt;
    }
    ServerSettings s;
    if (!j.contains("KEYMD5") || !j["KEYMD5"].is_string() || j["KEYMD5"].get<std::string>().empty()) {
        error = file + ": KEYMD5 must be a non-empty text";
        return std::nullopt;
    }
    s.KEYMD5 = j["KEYMD5"].get<std::string>();
    if (!j.contains("force") || !j["force"].is_string() || j["force"].get<std::string>().empty()) {
        error = file + ": force must be a non-empty text";
        return std::nullopt;
    }
    s.force = j["force"].get<std::string>();
    for (auto [key, field] : {std::pair{"appId", &s.appId}, std::pair{"fb_client_token", &s.fbClientToken}})
        if (j.contains(key) && j[key].is_string()) *field = j[key].get<std::string>();
    // "http://127.0.0.1:8391/" -> 8391, so the server and the game agree without a --port.
    if (j.contains("HOST") && j["HOST"].is_string()) {
        const std::string host = j["HOST"].get<std::string>();
        for (const char* prefix : {"http://127.0.0.1:", "http://localhost:"}) {
            std::string p(prefix);
            // rfind from position 0 can match only at the start, so this is a prefix test.
            if (host.rfind(p, 0) != 0) continue;
            std::string rest = host.substr(p.size());
            std::size_t slash = rest.find('/');
            // Without a slash, find gives npos and substr takes the whole rest, so the address
            // works with or without its final slash.
            auto port = parseDecimal(rest.substr(0, slash));
            if (port && *port > 0 && *port < 65536) s.hostPort = static_cast<int>(*port);
        }
    }
    return s;
}

// Works on text alone, so it needs no file. Keys it does not know are ignored.
std::optional<Campaign> parseCampaign(const std::string& text, std::string& error) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    Campaign c;
    // Returns nullopt itself, so "return bad(...)" records the reason and leaves the parser in one
    // statement.
    auto bad = [&](const std::string& why) {
        error = why;
        return std::nullopt;
    };
    if (!j.contains("version") || !j["version"].is_number_integer() || j["version"].get<int>() < 1)
        return bad("version must be a whole number of at least 1");
    c.version = j["version"].get<int>();
    if (j.contains("active")) {
        if (!j["active"].is_boolean()) return bad("active must be true or false");
        c.active = j["active"].get<bool>();
    }

    if (!j.contains("weeks") || !j["weeks"].is_array() || j["weeks"].empty())
        return bad("weeks must be a non-empty list");
    for (const json& w : j["weeks"]) {
        // Each contains test must stand before the access to its key: w is const, and reading an
        // absent key of a const object is undefined in this library.
        if (!w.is_object() || !w.contains("id_week") || !cleanId(w["id_week"]) || !w.contains("name_week") ||
            !cleanText(w["name_week"]))
            return bad("every week needs an id_week (letters and digits) and a name_week (clean text)");
        Week week{w["id_week"].get<std::string>(), w["name_week"].get<std::string>(), {}};
        // Runs before the push_back below, so only earlier weeks are searched and a week cannot
        // match itself.
        if (c.week(week.id_week)) return bad("week " + week.id_week + " is listed twice");
        if (w.contains("team_points")) {
            if (!w["team_points"].is_object())
                return bad("team_points of week " + week.id_week + " must be an object");
            // The keys are club ids, but the clubs are not read yet, so only the numbers are
            // checked here; the names are matched after the clubs loop.
            for (auto it = w["team_points"].begin(); it != w["team_points"].end(); ++it) {
                if (!it.value().is_number_integer() || it.value().get<std::int64_t>() < 0)
                    return bad("team_points of week " + week.id_week + " must be whole numbers");
                week.teamPoints[it.key()] = it.value().get<std::int64_t>();
            }
        }
        c.weeks.push_back(std::move(week));
    }
    if (!j.contains("current_week") || !j["current_week"].is_string() ||
        !c.week(j["current_week"].get<std::string>()))
        return bad("current_week must be the id_week of one of the weeks");
    c.current_week = j["current_week"].get<std::string>();

    if (!j.contains("clubs") || !j["clubs"].is_array() || j["clubs"].empty())
        return bad("clubs must be a non-empty list");
    for (const json& t : j["clubs"]) {
        if (!t.is_object() || !t.contains("id_team") || !cleanId(t["id_team"]) || !t.contains("name_team") ||
            !cleanText(t["name_team"]) || !t.contains("rank_team") || !cleanText(t["rank_team"]))
            return bad("every club needs id_team, name_team and rank_team (clean texts)");
        Club club{t["id_team"].get<std::string>(), t["name_team"].get<std::string>(),
                  t["rank_team"].get<std::string>()};
        if (c.club(club.id_team)) return bad("club " + club.id_team + " is listed twice");
        c.clubs.push_back(std::move(club));
    }
    // Both lists are complete only now, so points for a club that does not exist can be found.
    for (const Week& w : c.weeks)
        for (const auto& [team, points] : w.teamPoints)
            if (!c.club(team)) return bad("team_points of week " + w.id_week + " names unknown club " + team);

    if (j.contains("ranking_counts")) {
        // Comparing with a text is false for any other JSON type, so a number or null ends in the
        // error branch as well.
        const json& rc = j["ranking_counts"];
        if (rc == "all")
            c.rankingCounts = RankingCounts::All;
        else if (rc == "verified")
            c.rankingCounts = RankingCounts::Verified;
        else
            return bad("ranking_counts must be \"all\" or \"verified\"");
    }
    auto plays = count(j, "plays_per_member", c.playsPerMember);
    // Tests whether there is a value, not whether it is non-zero: 0 plays is accepted.
    if (!plays) return bad("plays_per_member must be a whole number from 0");
    c.playsPerMember = *plays;
    if (j.contains("invitation")) {
        const json& inv = j["invitation"];
        if (!inv.is_object()) return bad("invitation must be an object");
        // Each fallback is the value c already holds, so an invitation object may name just some
        // of the keys and keep the defaults for the rest.
        auto per = count(inv, "plays_per_friend", c.playsPerInvitedFriend);
        auto max = count(inv, "max_plays", c.maxInvitationPlays);
        auto accepted = count(inv, "plays_per_accepted", c.playsPerAcceptedRequest);
        if (!per || !max || !accepted)
            return bad("invitation plays_per_friend, plays_per_accepted and max_plays must be whole numbers "
                       "from 0");
        c.playsPerInvitedFriend = *per;
        c.maxInvitationPlays = *max;
        c.playsPerAcceptedRequest = *accepted;
    }

    if (j.contains("winners")) {
        if (!j["winners"].is_array()) return bad("winners must be a list");
        for (const json& w : j["winners"]) {
            // The number is a text of at most 20 bytes, so a bare JSON number is refused and
            // leading zeros survive.
            if (!w.is_object() || !w.contains("number") || !cleanText(w["number"], 20) ||
                !w.contains("picture") || !w["picture"].is_string() ||
                !isSafePicturePath(w["picture"].get<std::string>()))
                return bad("every winner entry needs a number and a picture path (relative, plain names, "
                           ".png or .jpg)");
            c.winners.push_back({w["number"].get<std::string>(), w["picture"].get<std::string>()});
        }
    }
    if (j.contains("operators")) {
        if (!j["operators"].is_array()) return bad("operators must be a list");
        for (const json& o : j["operators"]) {
            // Only the start of the hash is compared, which is enough to turn away a plain
            // password entered in its place.
            if (!o.is_object() || !o.contains("name") || !o["name"].is_string() ||
                !isOperatorName(o["name"].get<std::string>()) || !o.contains("password_hash") ||
                !o["password_hash"].is_string() ||
                !o["password_hash"].get<std::string>().starts_with("$argon2id$"))
                return bad("every operator needs a name (letters, digits, _ . -) and a password_hash from "
                           "tidewell-server --hash-password");
            c.operators.push_back({o["name"].get<std::string>(), o["password_hash"].get<std::string>()});
        }
    }
    if (j.contains("facebook")) {
        // The Facebook parser gets error directly, so a failure is passed on without going through
        // bad.
        c.facebook = parseFacebookConfig(j["facebook"], error);
        if (!c.facebook) return std::nullopt;
    }
    return c;
}

std::optional<Campaign> loadCampaign(const std::string& file, std::string& error) {
    auto text = readFile(file, error);
    if (!text) return std::nullopt;
    auto c = parseCampaign(*text, error);
    // Puts the file name before the parser's reason; readFile's message already has it, so that
    // case returned earlier.
    if (!c) error = file + ": " + error;
    return c;
}

} // namespace server
