/*
 * Builds a group from a transparent rectangle with the size held in appData and two half-scale
 * pictures in the bottom corners.
 */
#include "app/appData.h"
#include "app/chrome.h"

#include "platform/core/Objects.h"

namespace app::footer {

using namespace platform;

Handle<Group> create() {
    const AppData& a = appData();
    auto group = newGroup();
    auto pad = newRect(group, float(a.xCo), float(a.yCo), float(a.sWidth), float(a.sHeight));
    pad->alpha = 0; // takes no touches: it has no handler
    auto left = newImage(group, "assets/footer/footer1.png");
    left->setScale(0.5f, 0.5f);
    // Anchoring at the lower left corner keeps the 5-unit margins whatever the picture's size; the
    // right picture mirrors this.
    left->anchorX = 0, left->anchorY = 1;
    left->setPosition(5, float(a.sHeight) - 5);
    auto right = newImage(group, "assets/footer/footer2.png");
    right->setScale(0.5f, 0.5f);
    right->anchorX = 1, right->anchorY = 1;
    right->setPosition(float(a.sWidth) - 5, float(a.sHeight) - 5);
    return group;
}

} // namespace app::footer
