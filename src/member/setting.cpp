/*
 * Hands the settings content to the scene builder, with no other options set.
 */
#include "member/setting.h"

#include "member/SettingContent.h"

namespace member::setting {

platform::SceneHandlers handlers() {
    return app::screen::scene({.content = SettingContent::create});
}

} // namespace member::setting
