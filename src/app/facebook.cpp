/*
 * Chains login, Graph API requests and campaign server posts through callbacks. playFlow sets the
 * mode and logs in; homeHandler then requests the profile, stores it and hands it to memberSync. A
 * "Y" from the server leads to firstVisitPost, which logs in again with the same handler in post
 * mode; both routes meet in afterSync, which starts the sweep and the play check. The sweep and
 * its deletions have handlers of their own and never read g_mode.
 */
#include "app/facebook.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "app/debug.h"
#include "app/loading.h"

#include "platform/net/Facebook.h"
#include "platform/net/Http.h"

namespace app::facebook {

using platform::FacebookEvent;
using Type = platform::FacebookEvent::Type;
using nlohmann::json;

namespace {

// Shared by the steps of the home flow: it has to be set before login, since homeHandler picks the
// next request by it, and it returns to none when the flow ends or fails.
Mode g_mode = Mode::none;

platform::Facebook& bridge() {
    return platform::rt().facebook();
}

void login(platform::FacebookHandler handler) {
    bridge().login(appData().appId, std::move(handler), appData().permission);
}

// A Session event also reports other outcomes, so the phase must be checked before a request is
// sent.
bool loggedIn(const FacebookEvent& e) {
    return e.type == Type::Session && e.phase == "login";
}

// A missing key and a value that is no object both give "", so callers need only test for an empty
// string.
std::string text(const json& obj, const char* key) {
    if (!obj.is_object()) return "";
    auto it = obj.find(key);
    return it == obj.end() ? "" : campaign::textOf(*it);
}

// Reads the id one level down: for {"from": {"id": "7"}} and the key "from" it gives "7".
std::string idOf(const json& obj, const char* key) {
    if (!obj.is_object()) return "";
    auto it = obj.find(key);
    return it == obj.end() ? "" : text(*it, "id");
}

// The home screen's own overlay: hidden only while that screen shows.
void hideOverlay(const screen::Entry& home) {
    if (home.live()) loading::showLoad(false);
}

void postFailed(const screen::Entry& home) {
    debug("Post failed");
    hideOverlay(home);
}

// --- the profile, the member sync, the first-visit post ---

void firstVisitPost(const screen::Entry& home, const std::function<void()>& playCheck);

// The mode is cleared first, so homeHandler ignores later events other than request errors. The
// sweep starts even when the home screen is gone; only playCheck depends on it.
void afterSync(const screen::Entry& home, const std::function<void()>& playCheck) {
    g_mode = Mode::none;
    sweep();
    if (home.live() && playCheck) playCheck();
}

// The two server posts run in sequence: addmemberfb goes out only once logosbrowser has answered.
// The profile is copied into p because the callbacks outlive the caller's parsed answer.
void memberSync(const screen::Entry& home, const std::function<void()>& playCheck, const json& profile) {
    const std::string birthday = text(profile, "birthday");
    // The replace handler makes dump substitute invalid UTF-8 instead of throwing, so an odd name
    // cannot break off the sync.
    campaign::MemberProfile p{.name = text(profile, "name"),
                              .first_name = text(profile, "first_name"),
                              .last_name = text(profile, "last_name"),
                              .username = text(profile, "name"),
                              .birthday = birthday.empty() ? "00/00/0000" : birthday,
                              .gender = text(profile, "gender"),
                              .email = text(profile, "email"),
                              .format_json = profile.dump(-1, ' ', false, json::error_handler_t::replace)};
    if (home.live()) loading::showLoad(true);
    campaign::logosbrowser([home, playCheck, p](const campaign::Answer& seen) {
        if (seen.failed()) { // its content is not looked at, only whether it came
            g_mode = Mode::none;
            return hideOverlay(home);
        }
        campaign::addmemberfb(p, [home, playCheck](const campaign::Answer& member) {
            hideOverlay(home);
            if (member.failed()) {
                g_mode = Mode::none;
                return;
            }
            if (member.accepted())
                firstVisitPost(home, playCheck); // "Y": a member the server did not know
            else
                afterSync(home, playCheck);
        });
    });
}

// The handler of the home flow, told apart by the mode.
platform::FacebookHandler homeHandler(const screen::Entry& home, const std::function<void()>& playCheck) {
    return [home, playCheck](const FacebookEvent& e) {
        // Checked ahead of the mode, so a failed request is reported even after the mode has gone
        // back to none.
        if (e.type == Type::Request && e.isError) {
            g_mode = Mode::none;
            return postFailed(home);
        }
        // Past this line an event belongs to a running flow and is either a Session or a Request
        // without error.
        if (g_mode == Mode::none || e.type == Type::Dialog) return;
        if (e.type == Type::Session) {
            if (e.phase != "login") {
                g_mode = Mode::none;
                return hideOverlay(home); // the user can press play again
            }
            // The same login event serves both passes: in profile mode it fetches the profile, in
            // post mode it posts the story.
            if (g_mode == Mode::profile) return bridge().request(PROFILE_PATH);
            return bridge().request("/me/feed", "POST", firstVisitStory());
        }
        // An answer without error.
        if (g_mode == Mode::profile) {
            auto profile = platform::parseJson(e.response);
            if (!profile || !storeProfile(*profile)) {
                g_mode = Mode::none;
                return postFailed(home);
            }
            hideOverlay(home);
            // The mode stays at profile during the sync; firstVisitPost, afterSync or a failure
            // changes it.
            return memberSync(home, playCheck, *profile);
        }
        // The story is posted; the play check takes the overlay over.
        afterSync(home, playCheck);
    };
}

// Passes through homeHandler a second time; with the mode at post, the next answer without error
// goes straight to afterSync.
void firstVisitPost(const screen::Entry& home, const std::function<void()>& playCheck) {
    if (home.live()) loading::showLoad(true);
    g_mode = Mode::post;
    login(homeHandler(home, playCheck));
}

// --- the sweep ---

void deleteRequest(const std::string& requestId) {
    // The id is captured by value, as the login answers after this function has returned.
    login([requestId](const FacebookEvent& e) {
        if (loggedIn(e)) return bridge().request("/" + requestId, "DELETE");
        if (e.type == Type::Request && e.isError) debug("Post failed");
        // A successful deletion does nothing more.
    });
}

// Each request gets its own post and its own answer, so one refusal does not hold up the others.
// An answer whose data is no array is skipped.
void report(const json& requests) {
    if (!requests.is_array()) return;
    for (const json& r : requests) {
        const std::string id = text(r, "id");
        campaign::updateinvitefriend(idOf(r, "from"), idOf(r, "to"), id, [id](const campaign::Answer& a) {
            // Anything but "Y" leaves the request on Facebook.
            if (a.accepted() && !id.empty()) deleteRequest(id);
        });
    }
}

} // namespace

// An empty id returns before anything is written, so appData keeps its earlier identity. Fields
// other than the id may be missing and are then stored as "".
bool storeProfile(const json& profile) {
    const std::string id = text(profile, "id");
    if (id.empty()) return false;
    AppData& a = appData();
    a.user_id = id;
    a.user_name = text(profile, "name");
    a.user_fstname = text(profile, "first_name");
    a.user_email = text(profile, "email");
    a.user_pic = a.graph_base + id + "/picture?width=100&height=100";
    return true;
}

bool available() {
    return platform::rt().device().profile().environment != "simulator";
}

Mode mode() {
    return g_mode;
}

void playFlow(const screen::Entry& home, std::function<void()> playCheck) {
    g_mode = Mode::profile;
    login(homeHandler(home, std::move(playCheck)));
}

void sweep() {
    // One handler sees both steps: the login event sends the list request, and the Request event
    // that follows carries the list.
    login([](const FacebookEvent& e) {
        if (loggedIn(e)) return bridge().request("/me/apprequests?app_id=" + appData().appId);
        if (e.type != Type::Request) return; // another phase ends the sweep
        if (e.isError) return debug("Post failed");
        auto answer = platform::parseJson(e.response);
        if (answer && answer->is_object() && answer->contains("data")) report((*answer)["data"]);
    });
}

// {"data": []} gives false, as does an answer with no data array.
bool liked(const json& answer) {
    if (!answer.is_object()) return false;
    auto it = answer.find("data");
    return it != answer.end() && it->is_array() && !it->empty();
}

std::vector<std::pair<std::string, std::string>> firstVisitStory() {
    // The actions value is built from pairs headed by strings, which nlohmann::json turns into an
    // object; dump makes it text, as the parameters are strings.
    const AppData& a = appData();
    return {{"picture", a.share_picture}, {"link", a.url_app},
            {"name", "Tidewell"},         {"caption", a.fb_caption},
            {"description", " "},         {"actions", json{{"name", "เล่นเกม"}, {"link", a.url_app}}.dump()}};
}

// {*actor*} is sent as it stands. The total carries no separators: 12500 stays "12500".
std::string shareCaption(long long total) {
    return "คุณ {*actor*} ได้ " + std::to_string(total) + appData().fb_share;
}

} // namespace app::facebook
