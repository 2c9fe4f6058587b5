#pragma once
// What the app-request dialog sends back to its listener, read as the campaign's app read it: plain
// text work, apart from the invitation so that it can be fuzzed on its own.
#include <string>
#include <vector>

namespace app::invitation {

// The dialog's result text decoded: "+" as a space, "%" and two hex digits as that byte, then
// CR LF as LF.
std::string decode(const std::string& text);
// The friend ids of a result text: its query's parameters after the first, each one's value (the
// text between its first "=" and the next "=" or its end). Empty without a query, and for a
// cancelled dialog (an error_code parameter).
std::vector<std::string> requestIds(const std::string& result);

} // namespace app::invitation
