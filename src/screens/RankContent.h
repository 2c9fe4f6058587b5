#pragma once
// The weekly ranking: the player's own place, one page of five ranked players and the number of
// all participants, week by week and page by page; a tapped row opens that player's score card.
#include "app/screen.h"

#include "platform/core/Display.h"

#include <string>

namespace screens::RankContent {

// Which navigation buttons lead somewhere.
struct Navigation {
    bool backWeek = false, nextWeek = false, pageBack = false, pageNext = false;
    bool operator==(const Navigation&) const = default;
};
Navigation navigation(int week, int weeks, int page, int pageall);
// A page button's step: clamped to pageall and then to at least 1.
int stepPage(int page, int by, int pageall);

// Builds the content and asks for page 1 of the first week of list_week. With no week there is
// nothing to ask for: the bar, the headings and the empty rows show, without the overlay.
platform::Handle<platform::Group> create(const app::screen::Entry& entry);

} // namespace screens::RankContent
