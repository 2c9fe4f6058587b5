#pragma once
// The boot scene that checks the campaign's status before anything else.
#include "platform/Scenes.h"

namespace app::loaddata {

platform::SceneHandlers handlers();

} // namespace app::loaddata
