#pragma once
// The weeks that have winners, one at a time: the week's picture downloaded from the campaign
// server into the scroll area, and the two week buttons.
#include "app/screen.h"

#include "platform/core/Display.h"

namespace screens::WinnerContent {

// Builds the content and asks getwinner.php for the weeks.
platform::Handle<platform::Group> create(const app::screen::Entry& entry);

} // namespace screens::WinnerContent
