#pragma once
// What the game does once at launch, in order, before the loop runs.
#include "app/appData.h"

#include "platform/core/Runtime.h"

namespace tidewell {

// Defines every scene of the game with the scene manager.
void defineScenes(platform::Scenes& scenes);

// Start-up: multitouch, status bar, background, the shared record, the first scene, the
// life-cycle handler.
void start(platform::Runtime& rt, const app::Settings& settings);

// The life-cycle rule: leaving or coming back to the app during a pinball stage abandons the run.
void onSystemEvent(platform::SystemEvent e);

} // namespace tidewell
