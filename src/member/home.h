#pragma once
// The hub of the game: the campaign artwork with its six buttons.
#include "platform/core/Scenes.h"

namespace member::home {

platform::SceneHandlers handlers();

} // namespace member::home
