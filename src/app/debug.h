#pragma once
#include <string>

namespace app {

// The game's one message outside its artwork: a one-button alert titled with the product's name.
void debug(const std::string& message);

} // namespace app
