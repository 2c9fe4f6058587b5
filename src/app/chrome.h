#pragma once
// The pieces that frame almost every screen: background, footer, profile bar, the home artwork and
// the home buttons. Each create() returns a new group for the screen to insert.
#include "platform/core/Display.h"
#include "platform/core/Widgets.h"

#include <functional>
#include <string>

namespace app {

namespace backGroundImage {
platform::Handle<platform::Group> create();
}

namespace footer {
platform::Handle<platform::Group> create();
}

namespace profileBar {
// back runs 99 ms after the back button is released.
platform::Handle<platform::Group> create(std::function<void()> back);
// The name shown on the bar: the text before the first space (one leading space skipped).
std::string firstName(const std::string& userName);
// Where the user's picture is saved: md5(seconds + key + user id) + ".jpg".
std::string pictureFileName(long long epochSeconds, const std::string& key, const std::string& userId);
} // namespace profileBar

namespace HomeContent {
platform::Handle<platform::Group> create();
}

namespace buttonHome {
// handler receives the press events of all six buttons; the bobbing arrow lives as long as the group.
platform::Handle<platform::Group> create(std::function<void(const platform::ButtonEvent&)> handler);
} // namespace buttonHome

} // namespace app
