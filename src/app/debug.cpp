/*
 * Passes the message to the running device's alert, without waiting.
 */
#include "app/debug.h"

#include "platform/core/Runtime.h"

namespace app {

void debug(const std::string& message) {
    platform::rt().device().showAlert("Tidewell", message, "OK");
}

} // namespace app
