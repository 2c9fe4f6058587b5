#include "app/appData.h"
#include "app/chrome.h"

#include "platform/core/Objects.h"

namespace app::backGroundImage {

using namespace platform;

Handle<Group> create() {
    const AppData& a = appData();
    auto group = newGroup();
    // 360 x 570 content units: large enough for every content area, centred.
    auto bg = newImageRect(group, "assets/BG.jpg", 720, 1140);
    bg->setScale(0.5f, 0.5f);
    bg->setPosition(float(a.xCo), float(a.yCo));
    return group;
}

} // namespace app::backGroundImage
