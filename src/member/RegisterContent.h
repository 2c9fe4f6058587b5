#pragma once
// The registration form: first name, last name and telephone number, sent once with register.php;
// then the play check, and on to the club choice or the play-request prompt.
#include "app/screen.h"

#include "platform/core/Display.h"

#include <string>

namespace member::RegisterContent {

struct Values {
    std::string firstname, lastname, phone;
};
// A form Next sends: no input empty and a telephone number of at least 10 characters.
bool valid(const Values& v);
// What the desktop simulator sends: it has no keyboard, so its form is always valid.
Values testValues();

// Builds the form of the screen `entry`.
platform::Handle<platform::Group> create(const app::screen::Entry& entry);
// Removes the keyboard focus and the three inputs of the form built last (those already gone are
// skipped).
void clearKeyboard();

} // namespace member::RegisterContent
