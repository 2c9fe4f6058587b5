#pragma once
// The week bar of the ranking and the winners: the bar picture with the week's text in its middle
// and the previous and next buttons at its ends, hidden until the screen knows where they lead.
#include "platform/core/Display.h"
#include "platform/core/Widgets.h"

#include <string>

namespace screens::weekBar {

struct Bar {
    platform::Handle<platform::Text> text;
    platform::Handle<platform::Image> back, next; // btn_backWeek, btn_nextWeek
};

// Centred at (x, y) in g; both buttons report to onButton.
Bar create(const platform::Handle<platform::Group>& g, float x, float y, platform::ButtonHandler onButton);
// Puts a week's name in the bar, shrunk where it is too long to pass between the two buttons
// (whether they show or not, so the text does not jump as they come and go).
void setText(const Bar& bar, const std::string& text);
// Shows `back` exactly when position > 1 and `next` exactly when position < count.
void showButtons(const Bar& bar, int position, int count);
void hideButtons(const Bar& bar);

// A step of the week buttons: +1 or -1, clamped to the count and then to at least 1.
int step(int position, int by, int count);

} // namespace screens::weekBar
