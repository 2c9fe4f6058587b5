#pragma once
// The two information screens, one design with two sets of constants: a header and one tall
// campaign picture under it in a scroll area, fetched anew on every visit.
#include "app/screen.h"

#include "platform/core/Display.h"

namespace screens {

struct InfoPage {
    const char* header;  // asset
    const char* picture; // path under HOST
    int width, height;   // of the picture, in pixels
};

namespace PrizesRulesContent {
inline constexpr InfoPage PAGE{"assets/ruleprize/head-prize-rule.png", "uploads/ruleprize.png", 641, 1870};
platform::Handle<platform::Group> create(const app::screen::Entry& entry);
} // namespace PrizesRulesContent

namespace HowtoplayContent {
inline constexpr InfoPage PAGE{"assets/howtoplay/head-howtoplay.png", "uploads/howtoplay.png", 641, 1701};
platform::Handle<platform::Group> create(const app::screen::Entry& entry);
} // namespace HowtoplayContent

// Either page: the header, the area, the overlay shown while the picture comes.
platform::Handle<platform::Group> createInfoPage(const app::screen::Entry& entry, const InfoPage& page);

} // namespace screens
