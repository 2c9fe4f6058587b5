#pragma once
// The settings: the sound switch, and whether the player likes the brand's fan page (checked on
// Facebook on every visit, which also refreshes the player's profile fields).
#include "app/screen.h"

#include "platform/core/Display.h"

namespace member::SettingContent {

// The like check's steps: the profile first, then the likes of the page.
enum class Check { profilePending, likePending };
Check state();

// Builds the content and starts the like check.
platform::Handle<platform::Group> create(const app::screen::Entry& entry);

} // namespace member::SettingContent
