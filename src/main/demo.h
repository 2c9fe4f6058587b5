#pragma once
// A headless demo for machines without a display: boot, into stage 1, every stage it reaches with
// the bot at the flippers, screenshots along the way and a short summary.
#include "app/appData.h"

#include "platform/window/Driver.h"

#include <string>

namespace tidewell {

// Runs the demo on an already started game; writes pictures into outDir and the summary to out.
// Returns the exit status.
int runDemo(platform::Driver& driver, const std::string& outDir, std::ostream& out);

} // namespace tidewell
