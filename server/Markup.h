#pragma once
// Text for the server's own HTML pages (the development Facebook's and the operator's console).
#include <string>
#include <string_view>

namespace server {

// Text for an element or a quoted attribute: & < > " ' become entities.
std::string htmlEscape(std::string_view text);

} // namespace server
