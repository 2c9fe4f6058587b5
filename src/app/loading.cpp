/*
 * Builds a hidden, touch-blocking overlay and remembers the latest one, so that showLoad can
 * switch it from code that holds no screen.
 */
#include "app/loading.h"

#include "app/appData.h"

#include "platform/core/Objects.h"

namespace app::loading {

using namespace platform;

namespace {
Handle<Group>& currentOverlay() {
    static Handle<Group> overlay;
    return overlay;
}
} // namespace

Handle<Group> create() {
    const AppData& a = appData();
    auto group = newGroup();
    group->isVisible = false;
    auto blocker = newRect(group, float(a.xCo), float(a.yCo), float(a.sWidth), float(a.sHeight));
    blocker->alpha = 0.001f;
    blocker->blockTouches();
    auto picture = newImage(group, "assets/loading.png");
    picture->setScale(0.5f, 0.5f);
    picture->setPosition(float(a.xCo), float(a.yCo) - 30);
    // Each create() replaces the remembered overlay; showLoad then no longer reaches the earlier
    // one.
    currentOverlay() = group;
    return group;
}

void showLoad(bool show) {
    // A null handle makes this call do nothing.
    if (Group* g = currentOverlay().get()) g->isVisible = show;
}

Handle<Group> current() {
    return currentOverlay();
}

} // namespace app::loading
