#pragma once
// The console's pages as text: escaping for HTML and CSV, the frame every page shares, and the
// plays-and-reports plot drawn as SVG on the server (the pages run no script).
#include "server/Markup.h"
#include "server/console/ConsoleStore.h"

#include <string>
#include <string_view>
#include <vector>

namespace server::html {

// Text for an element or a quoted attribute: & < > " ' become entities.
std::string esc(std::string_view text);
// "%XX" for everything but unreserved characters, for a query value in a link.
std::string urlEncode(std::string_view text);
// "YYYY-MM-DD HH:MM" in UTC.
std::string when(std::int64_t epochSeconds);

// One CSV cell, always quoted; a cell a spreadsheet would read as a formula (= + - @, or a tab or
// carriage return first) gets a leading apostrophe.
std::string csvCell(std::string_view text);

struct Frame {
    std::string title;
    std::string operatorName; // empty on the login page: no menu, no logout
    std::string csrf;
};
std::string page(const Frame& frame, const std::string& body);
// A form posting to action with the CSRF token; inner holds its fields and button.
std::string form(const std::string& action, const std::string& csrf, const std::string& inner,
                 const std::string& extra = "");

// Plays and accepted reports per hour, as bars over the hours from the first to the last.
std::string hoursSvg(const std::vector<HourCount>& hours);

// The style sheet the pages link to.
const std::string& styleSheet();

} // namespace server::html
