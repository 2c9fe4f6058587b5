/*
 * Builds the registration scene around the form made by RegisterContent, with messages on; going
 * back clears the form's keyboard before the screen leaves for home.
 */
#include "member/register.h"

#include "member/RegisterContent.h"

namespace member::registerScreen {

platform::SceneHandlers handlers() {
    return app::screen::scene({.sceneName = "register",
                               .content = RegisterContent::create,
                               .messages = true,
                               .back = [](app::screen::Entry& e) {
                                   RegisterContent::clearKeyboard();
                                   e.leaveTo("home");
                               }});
}

} // namespace member::registerScreen
