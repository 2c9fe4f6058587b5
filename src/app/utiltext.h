#pragma once
// Stacked centred text and a walk over a group's children.
#include "platform/core/Display.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app::utiltext {

// One text per line, centred on x = 0 and stacked around the group's origin; spacing defaults to
// half the font size. The group is made in the stage's default layer for the caller to insert.
platform::Handle<platform::Group> newCenteredMultilineText(const std::vector<std::string>& lines,
                                                           const std::string& font, float size,
                                                           std::optional<float> spacing = std::nullopt,
                                                           bool embossed = false);
// Shrinks obj about its position until it is at most maxWidth wide on screen: a face wider than the
// campaign's own (it is not installed everywhere) must not run off the screen.
void fitWidth(const platform::Handle<platform::DisplayObject>& obj, float maxWidth);
// Fits obj between two x positions of the content area: shrinks it as fitWidth does to at most
// right - left wide, then moves it sideways by as little as it takes. A text keeps its place in the
// design where it fits and gives way to its neighbours (a logo, a button) where it does not.
// Without room between them (right not beyond left) it is left as it is.
void fitBetween(const platform::Handle<platform::DisplayObject>& obj, float left, float right);
// Calls fn for each child of the group, first child first.
void loopGroup(const platform::Handle<platform::Group>& group,
               const std::function<void(const platform::Handle<platform::DisplayObject>&)>& fn);

} // namespace app::utiltext
