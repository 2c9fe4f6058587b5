/*
 * Builds the requests to the campaign server and turns its replies into an Answer. Each endpoint
 * function puts its fields in order and passes them to send, which adds the device, posts the
 * encoded form and has judge sort the reply into failed, refused or accepted before done is
 * called. The user, team and week come from the shared appData record when the call is made, so
 * they must be set by then. The Answer accessors read fields without throwing on missing ones.
 */
#include "app/campaign.h"

#include "app/appData.h"

#include "platform/core/Runtime.h"
#include "platform/net/Http.h"

#include <cmath>

namespace app::campaign {

using nlohmann::json;

namespace {

constexpr const char* SPACE = " \t\n\r\f\v";

const json& emptyList() {
    static const json v = json::array();
    return v;
}

const json& emptyObject() {
    static const json v = json::object();
    return v;
}

// The pointer leads into obj and is good only while obj lives unchanged. A key whose value is null
// still gives a pointer, so callers test the type.
const json* field(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string user() {
    return app::appData().user_id;
}

} // namespace

std::vector<std::pair<std::string, std::string>> weeksOf(const Answer& answer) {
    std::vector<std::pair<std::string, std::string>> out;
    // value() throws on anything but an object, hence the test. A numeric id becomes text: 3 gives
    // "3".
    for (const json& w : answer.list("list_week"))
        if (w.is_object())
            out.emplace_back(textOf(w.value("id_week", json())), textOf(w.value("name_week", json())));
    return out;
}

void storeWeeks(const Answer& answer) {
    AppData& a = app::appData();
    // Every ticket names the held week: a server that leaves it out (or sends it empty) must not
    // leave week_id= empty, which the server refuses as if no play were left.
    const std::string week = answer.str("current_week");
    if (week.find_first_not_of(SPACE) != std::string::npos) a.current_week = week;
    // The raw field is read because list() cannot tell a missing list from an empty one: a missing
    // list keeps the held weeks, an empty array clears them.
    const json* list = field(answer.data, "list_week");
    if (!list || !list->is_array()) return;
    a.list_week.clear();
    for (auto& [id, name] : weeksOf(answer))
        a.list_week.push_back({id, name});
}

std::string textOf(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    // Must come before the signed test, which is also true for unsigned numbers: a value above the
    // long long range would otherwise turn negative.
    if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        return std::isfinite(d) ? app::numberText(d) : "";
    }
    return "";
}

std::string Answer::str(std::string_view key) const {
    const json* v = field(data, key);
    return v ? textOf(*v) : "";
}

Number Answer::num(std::string_view key) const {
    const json* v = field(data, key);
    return v ? numberOf(*v) : 0;
}

int Answer::count(std::string_view key) const {
    const json* v = field(data, key);
    return v ? countOf(*v) : 0;
}

// The result refers into this answer or to a shared static list, so it must not be kept longer
// than the answer.
const json& Answer::list(std::string_view key) const {
    const json* v = field(data, key);
    return v && v->is_array() ? *v : emptyList();
}

const json& Answer::object(std::string_view key) const {
    const json* v = field(data, key);
    return v && v->is_object() ? *v : emptyObject();
}

std::string encodeValue(std::string_view value) {
    return platform::percentEncode(value);
}

// Only values are encoded, so keys must need no escaping. {"a", "x y"} and {"b", ""} give
// "a=x%20y&b=".
std::string encodeForm(const Form& form) {
    std::string body;
    for (const auto& [key, value] : form) {
        if (!body.empty()) body += '&';
        body += key;
        body += '=';
        body += encodeValue(value);
    }
    return body;
}

// Starts out as Failed, and a request error returns just that, with text and data empty.
Answer judge(Kind kind, const platform::HttpResult& result) {
    Answer a;
    if (result.error) return a;
    a.text = result.body;
    switch (kind) {
    case Kind::Ignored:
        a.outcome = Outcome::Accepted;
        break;
    case Kind::PlainText:
        // The match is exact: "Y" followed by a line break is refused.
        a.outcome = a.text == "Y" ? Outcome::Accepted : Outcome::Refused;
        break;
    case Kind::Json:
    case Kind::JsonReport: {
        auto parsed = platform::parseJson(a.text);
        if (!parsed || !parsed->is_object()) {
            // An HTML page or garbage: a failed request, or a refused report.
            if (kind == Kind::JsonReport) a.outcome = Outcome::Refused;
            return a;
        }
        // Moved before the lookup because status points into a.data. The data stays readable on a
        // refusal too.
        a.data = std::move(*parsed);
        const json* status = field(a.data, "status");
        // Only the text "true" counts; a JSON boolean true is refused. is_string comes first
        // because get_ref throws on another type.
        bool ok = status && status->is_string() && status->get_ref<const std::string&>() == "true";
        a.outcome = ok ? Outcome::Accepted : Outcome::Refused;
        break;
    }
    }
    return a;
}

// The endpoint is appended to HOST directly, relying on the final "/" that loadSettings requires.
// done may be empty.
void send(const std::string& endpoint, Form form, Kind kind, Done done) {
    form.emplace_back("device", std::to_string(app::appData().DeviceType));
    platform::rt().http().post(app::appData().HOST + endpoint, encodeForm(form),
                               [kind, done = std::move(done)](const platform::HttpResult& r) {
                                   if (done) done(judge(kind, r));
                               });
}

void statusmobile(Done done) {
    send("statusmobile.php", {{"force", app::appData().force}}, Kind::Json, std::move(done));
}

void checkplay(Done done) {
    send("checkplay.php", {{"fbid", user()}}, Kind::Json, std::move(done));
}

void checkgame(Done done) {
    send("checkgame.php", {{"fbid", user()}}, Kind::Json, std::move(done));
}

void logosbrowser(Done done) {
    send("logosbrowser.php", {{"fbid", user()}}, Kind::Ignored, std::move(done));
}

void addmemberfb(const MemberProfile& p, Done done) {
    send("addmemberfb.php",
         {{"fbid", user()},
          {"name", p.name},
          {"first_name", p.first_name},
          {"last_name", p.last_name},
          {"username", p.username},
          {"birthday", p.birthday},
          {"gender", p.gender},
          {"email", p.email},
          {"format_json", p.format_json}},
         Kind::PlainText, std::move(done));
}

// fbid is the sender given by the caller, not the current user.
void updateinvitefriend(const std::string& senderId, const std::string& recipientId,
                        const std::string& requestId, Done done) {
    send("updateinvitefriend.php",
         {{"fbid", senderId}, {"friendid", recipientId}, {"status", "1"}, {"full_request_id", requestId}},
         Kind::PlainText, std::move(done));
}

void registerMember(const std::string& firstname, const std::string& lastname, const std::string& phone,
                    Done done) {
    send("register.php",
         {{"fbid", user()}, {"firstname", firstname}, {"lastname", lastname}, {"phone", phone}}, Kind::Json,
         std::move(done));
}

void listteam(Done done) {
    send("listteam.php", {{"fbid", user()}}, Kind::Json, std::move(done));
}

void selectteam(const std::string& idTeam, Done done) {
    send("selectteam.php", {{"fbid", user()}, {"id_team", idTeam}}, Kind::Json, std::move(done));
}

// Judged as JsonReport, so a reply that is not a JSON object refuses the ticket instead of
// counting as a failed request.
void playgame(int command, Done done) {
    const app::AppData& a = app::appData();
    send("playgame.php",
         {{"fbid", a.user_id},
          {"command", std::to_string(command)},
          {"team_id", a.teamId},
          {"player_id", a.playerID},
          {"week_id", a.current_week}},
         Kind::JsonReport, std::move(done));
}

// Hashes nothing itself: detail, detailhash and sault go out as the caller made them.
void mobilescore(int command, long long total, const std::string& detail, const std::string& detailhash,
                 const std::string& sault, Done done) {
    send("mobilescore.php",
         {{"fbid", user()},
          {"command", std::to_string(command)},
          {"total", std::to_string(total)},
          {"detail", detail},
          {"detailhash", detailhash},
          {"sault", sault}},
         Kind::JsonReport, std::move(done));
}

void stagereplay(const StageReplayForm& r, Done done) {
    send("stagereplay.php",
         {{"fbid", user()},
          {"command", std::to_string(r.command)},
          {"sault", r.sault},
          {"detailhash", r.detailhash},
          {"seed", r.seed},
          {"changes", r.changes},
          {"area", r.area},
          {"build", r.build}},
         Kind::Ignored, std::move(done));
}

// The commas are encoded with the value: ids 11 and 22 go out as request_ids=11%2C22. An empty
// list still sends the key.
void addinvitefriend(const std::vector<std::string>& requestIds, Done done) {
    std::string joined;
    for (const std::string& id : requestIds)
        joined += (joined.empty() ? "" : ",") + id;
    send("addinvitefriend.php", {{"fbid", user()}, {"request_ids", joined}}, Kind::Ignored, std::move(done));
}

// Here command carries the device type, so on Android both command and device are 22.
void ranking(const std::string& week, int currentPage, Done done) {
    send("ranking.php",
         {{"fbid", user()},
          {"week", week},
          {"current_page", std::to_string(currentPage)},
          {"command", std::to_string(app::appData().DeviceType)}},
         Kind::Json, std::move(done));
}

// Takes fbid from the caller, so it can ask about a user other than the current one.
void result(const std::string& fbid, const std::string& weekId, Done done) {
    send("result.php", {{"fbid", fbid}, {"week_id", weekId}}, Kind::Json, std::move(done));
}

void getwinner(Done done) {
    send("getwinner.php", {{"force", app::appData().force}}, Kind::Json, std::move(done));
}

} // namespace app::campaign
