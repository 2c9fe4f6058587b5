/*
 * Turns the "facebook" section of the campaign file, already parsed to JSON, into a
 * FacebookConfig, and checks the values it uses before storing them. parseFacebookConfig reads the
 * users before login_as, which must name one of them. The first bad value ends the parse with a
 * reason in the error string, and the half-filled config is dropped. Only users is required: other
 * absent keys keep the struct's defaults, except login_as, which falls to the first user.
 */
#include "server/FacebookConfig.h"

#include "server/Form.h"

#include <nlohmann/json.hpp>

#include <set>

namespace server {

namespace {

using nlohmann::json;

// The digits are never turned into a number, so 20 of them cannot overflow. An empty string is
// refused, which the parsing of likes relies on.
bool isDigits(const std::string& s, std::size_t maxLen) {
    return !s.empty() && s.size() <= maxLen && s.find_first_not_of("0123456789") == std::string::npos;
}

// Names and addresses travel on to the campaign server in the member sync, whose forms refuse SQL
// metacharacters; a user the game could not sync would be no use here.
bool cleanText(const json& j, std::size_t maxBytes) {
    // get_ref throws on a value of another type, so the type is tested first. maxBytes counts
    // UTF-8 bytes, not characters: 100 two-byte letters already fill a limit of 200.
    if (!j.is_string()) return false;
    const auto& s = j.get_ref<const std::string&>();
    return s.size() <= maxBytes && isValidUtf8(s) && !hasSqlMeta(s) && s.find('<') == std::string::npos;
}

// Facebook writes birthdays as MM/DD/YYYY, or MM/DD or YYYY when the user shows only part of it.
bool isBirthday(const std::string& s) {
    // The length test comes before substr, which throws when pos lies past the end.
    auto digitsAt = [&](std::size_t pos, std::size_t n) {
        return s.size() >= pos + n && isDigits(s.substr(pos, n), n);
    };
    // The length picks the form: 4 is YYYY, 5 is MM/DD, 10 is MM/DD/YYYY. "07/04/1990" passes with
    // digits from 0, 3 and 6 and slashes at 2 and 5.
    if (s.size() == 4) return digitsAt(0, 4);
    if (s.size() != 5 && s.size() != 10) return false;
    if (!digitsAt(0, 2) || s[2] != '/' || !digitsAt(3, 2)) return false;
    const int month = std::stoi(s.substr(0, 2)), day = std::stoi(s.substr(3, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    return s.size() == 5 || (s[5] == '/' && digitsAt(6, 4));
}

// A missing key gives the fallback and a wrong value nullopt, so the caller can tell them apart.
// Only JSON integers count, so 5.0 and "5" are refused. The range is checked as long long, before
// get<int> could cut a large value.
std::optional<int> whole(const json& obj, const char* key, int fallback, int min, int max) {
    if (!obj.contains(key)) return fallback;
    const json& v = obj[key];
    if (!v.is_number_integer() || v.get<long long>() < min || v.get<long long>() > max) return std::nullopt;
    return v.get<int>();
}

} // namespace

// The pointer leads into users, so it holds only until that vector changes or the config goes
// away. The parser uses nullptr as its test for an unknown id.
const FacebookUser* FacebookConfig::user(const std::string& id) const {
    for (const FacebookUser& u : users)
        if (u.id == id) return &u;
    return nullptr;
}

std::optional<FacebookConfig> parseFacebookConfig(const json& j, std::string& error) {
    auto bad = [&](const std::string& why) {
        error = "facebook: " + why;
        return std::nullopt;
    };
    if (!j.is_object()) return bad("must be an object");
    FacebookConfig c;
    if (j.contains("app_name")) {
        if (!cleanText(j["app_name"], 100) || j["app_name"].get<std::string>().empty())
            return bad("app_name must be a clean text");
        c.app_name = j["app_name"].get<std::string>();
    }

    // At least one user is needed because login_as takes users.front() further down.
    if (!j.contains("users") || !j["users"].is_array() || j["users"].empty())
        return bad("users must be a non-empty list");
    for (const json& u : j["users"]) {
        if (!u.is_object() || !u.contains("id") || !u["id"].is_string() ||
            !isDigits(u["id"].get<std::string>(), 20))
            return bad("every user needs an id of 1 to 20 digits");
        FacebookUser user;
        user.id = u["id"].get<std::string>();
        // c holds only the users read before this one, so a repeated id finds its first entry.
        if (c.user(user.id)) return bad("user " + user.id + " is listed twice");
        if (!u.contains("name") || !cleanText(u["name"], 200) || u["name"].get<std::string>().empty())
            return bad("user " + user.id + " needs a name (clean text)");
        user.name = u["name"].get<std::string>();
        // Pairs each optional key with the member it fills; an absent key leaves the member empty.
        std::pair<const char*, std::string*> optional[] = {{"first_name", &user.first_name},
                                                           {"last_name", &user.last_name},
                                                           {"email", &user.email},
                                                           {"gender", &user.gender},
                                                           {"birthday", &user.birthday}};
        for (auto& [key, field] : optional) {
            if (!u.contains(key)) continue;
            if (!cleanText(u[key], 200))
                return bad(std::string(key) + " of user " + user.id + " must be a clean text");
            *field = u[key].get<std::string>();
        }
        if (!user.birthday.empty() && !isBirthday(user.birthday))
            return bad("birthday of user " + user.id + " must be MM/DD/YYYY, MM/DD or YYYY");
        if (u.contains("likes")) {
            if (!u["likes"].is_array()) return bad("likes of user " + user.id + " must be a list");
            for (const json& l : u["likes"]) {
                // An entry of neither shape leaves page.id empty, and the digit check below then
                // refuses it. A bare "123" becomes page 123 with the name "Page 123".
                FacebookPage page;
                if (l.is_string()) {
                    page.id = l.get<std::string>();
                    page.name = "Page " + page.id;
                } else if (l.is_object() && l.contains("id") && l["id"].is_string() && l.contains("name") &&
                           cleanText(l["name"], 200)) {
                    page.id = l["id"].get<std::string>();
                    page.name = l["name"].get<std::string>();
                }
                if (!isDigits(page.id, 20))
                    return bad("likes of user " + user.id + " must be page ids (digits) or {id, name}");
                user.likes.push_back(std::move(page));
            }
        }
        c.users.push_back(std::move(user));
    }

    c.login_as = c.users.front().id;
    if (j.contains("login_as")) {
        if (!j["login_as"].is_string() || !c.user(j["login_as"].get<std::string>()))
            return bad("login_as must be the id of one of the users");
        c.login_as = j["login_as"].get<std::string>();
    }

    if (j.contains("device_login")) {
        const json& d = j["device_login"];
        if (!d.is_object()) return bad("device_login must be an object");
        if (d.contains("ending")) {
            static const std::pair<const char*, DeviceEnding> ENDINGS[] = {{"approve", DeviceEnding::Approve},
                                                                           {"expire", DeviceEnding::Expire},
                                                                           {"decline", DeviceEnding::Decline},
                                                                           {"page", DeviceEnding::Page}};
            bool known = false;
            // A value that is not a string matches no entry and ends in the same error as an
            // unknown name.
            for (const auto& [name, ending] : ENDINGS)
                if (d["ending"].is_string() && d["ending"].get<std::string>() == name)
                    c.ending = ending, known = true;
            if (!known)
                return bad("device_login ending must be \"approve\", \"expire\", \"decline\" or \"page\"");
        }
        auto polls = whole(d, "polls", c.polls, 1, 1000);
        auto expires = whole(d, "expires_in", c.expires_in, 1, 86400);
        auto interval = whole(d, "interval", c.interval, 1, 60);
        if (!polls) return bad("device_login polls must be a whole number from 1 to 1000");
        if (!expires) return bad("device_login expires_in must be 1 to 86400 seconds");
        if (!interval) return bad("device_login interval must be 1 to 60 seconds");
        c.polls = *polls, c.expires_in = *expires, c.interval = *interval;
        if (d.contains("slow_down")) {
            if (!d["slow_down"].is_boolean()) return bad("device_login slow_down must be true or false");
            c.slow_down = d["slow_down"].get<bool>();
        }
    }
    return c;
}

} // namespace server
