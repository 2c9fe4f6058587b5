#pragma once
// The registration screen: chrome and the registration form.
#include "platform/core/Scenes.h"

namespace member::registerScreen {
platform::SceneHandlers handlers();
}
