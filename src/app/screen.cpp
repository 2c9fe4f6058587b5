#include "app/screen.h"

#include "platform/Objects.h"

namespace app::screen {

void clear(platform::Group& view) {
    for (platform::DisplayObject* child : view.children())
        platform::remove(platform::Handle<platform::DisplayObject>(child->ref()));
}

} // namespace app::screen
