#pragma once
// The Facebook flows of the home play button: the profile fetch, the member sync with the campaign
// server, the first-visit story and the sweep of the app requests the player received; and the
// pieces the settings screen's like check shares with them. Each flow logs in again with its own
// handler before it calls the Graph API.
//
// A flow's appData part, its server posts and its Facebook calls run on every answer, whatever
// screen shows; what touches the screen that started it (its loading overlay, the play check that
// leads on from it) runs only while that screen's entry is live.
#include "app/screen.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace app::facebook {

// The fields the profile fetch asks for: since Graph API 2.4 a bare "me" answers id and name only.
inline constexpr const char* PROFILE_PATH = "me?fields=id,name,first_name,last_name,email,birthday,gender";

// Whether this device has Facebook at all. The desktop simulator has none: there no flow logs in
// or calls the Graph API, so the player stays the member with the empty Facebook id.
bool available();

// Tells the home handler's events apart.
enum class Mode { none, profile, post };
Mode mode();

// The home play button (the home screen has shown its overlay): log in, fetch the profile, sync
// the member, then the first-visit post for a new member, or the sweep together with playCheck.
// playCheck runs only while `home` is live.
void playFlow(const screen::Entry& home, std::function<void()> playCheck);
// The app-request sweep: reports every pending request with updateinvitefriend.php and deletes
// on Facebook those the server answered "Y" for. Touches no screen.
void sweep();

// Stores a profile answer's identity fields in appData; false for an answer that names no one.
bool storeProfile(const nlohmann::json& profile);

// --- pieces, for the flows and their tests ---
// Whether a likes answer lists the page: its `data` holds at least one entry.
bool liked(const nlohmann::json& answer);
// The first-visit story's parameters, in order.
std::vector<std::pair<std::string, std::string>> firstVisitStory();
// The game-over share's caption for a run's total.
std::string shareCaption(long long total);

} // namespace app::facebook
