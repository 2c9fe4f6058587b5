#pragma once
// The friend invitation of the play-request prompt: Facebook's app-request dialog, and the friends
// the player picked reported to the campaign server. It outlives the prompt and the screen that
// showed it: the dialog's answer is handled on whatever screen then shows.
#include "app/dialogResult.h"

namespace app::invitation {

inline constexpr const char* TITLE = "Invite your friends to get 1,000 coins!";
inline constexpr const char* MESSAGE = "Check this out my friend, I really enjoy playing it!";

// Logs in with the invitation listener: whatever the login's outcome, the dialog opens; its result
// is posted with addinvitefriend.php under the current loading overlay, which is hidden with the
// message layer when the post completes in any way. Without Facebook (the desktop simulator) the
// dialog opens without a login.
void start();

} // namespace app::invitation
