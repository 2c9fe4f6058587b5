#pragma once
// What every screen does with its objects: insert them into its view in order, and remove them all
// before another scene opens.
#include "platform/Display.h"

namespace app::screen {

// Inserts obj at the top of the view and returns it.
template <class T>
platform::Handle<T> add(const platform::Handle<platform::Group>& view, platform::Handle<T> obj) {
    if (auto* v = view.get()) v->insert(obj);
    return obj;
}

// Removes every object of the view.
void clear(platform::Group& view);

} // namespace app::screen
