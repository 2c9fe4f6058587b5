#pragma once
// The club choice: the clubs the campaign server offers, one at a time between two arrows that do
// not wrap, and Next, which tells the server the choice and opens stage 1.
#include "app/screen.h"

#include "platform/core/Display.h"

#include <vector>

namespace member::TeamContent {

// Where the arrows leave the shown club (1-based) in a list of `count`, and which arrows show.
struct Shown {
    int index = 1;
    bool left = false, right = false;
};
// An arrow press: step -1 (left) or +1 (right) from index; clamped to the list, no wrap.
Shown step(int index, int stepBy, int count);
// The state right after the list arrives: the first club, the right arrow only when there are more.
Shown first(int count);

// Builds the content and starts the list request.
platform::Handle<platform::Group> create(const app::screen::Entry& entry);

} // namespace member::TeamContent
