#pragma once
// The friend invitation of the play-request prompt: Facebook's app-request dialog, and the friends
// the player picked reported to the campaign server. It outlives the prompt and the screen that
// showed it: the dialog's answer is handled on whatever screen then shows.
#include <string>
#include <vector>

namespace app::invitation {

inline constexpr const char* TITLE = "Invite your friends to get 1,000 coins!";
inline constexpr const char* MESSAGE = "Check this out my friend, I really enjoy playing it!";

// Logs in with the invitation listener: whatever the login's outcome, the dialog opens; its result
// is posted with addinvitefriend.php under the current loading overlay, which is hidden with the
// message layer when the post completes in any way.
void start();

// The dialog's result text decoded: "+" as a space, "%" and two hex digits as that byte, then
// CR LF as LF.
std::string decode(const std::string& text);
// The friend ids of a result text: its query's parameters after the first, each one's value (the
// text between its first "=" and the next "=" or its end). Empty without a query, and for a
// cancelled dialog (an error_code parameter).
std::vector<std::string> requestIds(const std::string& result);

} // namespace app::invitation
