#pragma once
// Making and removing display objects in the current runtime. An empty parent means the stage's
// default layer; callers usually insert the object into their own group right after.
#include "platform/core/Display.h"

#include <string>

namespace platform {

Handle<Group> newGroup(const Handle<Group>& parent = {});
// An asset picture at its own pixel size (in content units).
Handle<Image> newImage(const Handle<Group>& parent, const std::string& assetPath);
// An asset picture shown at w x h; a "@2x"/"@4x" variant is used when the screen's scale calls for it.
Handle<Image> newImageRect(const Handle<Group>& parent, const std::string& assetPath, float w, float h);
// A local file (a downloaded picture) shown at w x h.
Handle<Image> newImageFile(const Handle<Group>& parent, const std::string& filePath, float w, float h);
// Centred at (x, y).
Handle<RectShape> newRect(const Handle<Group>& parent, float x, float y, float w, float h);
Handle<Text> newText(const Handle<Group>& parent, const std::string& text, float x, float y,
                     const std::string& font, float size);
// Removes the object and its subtree (idempotent; safe from the object's own handler).
void remove(const Handle<DisplayObject>& obj);

// Topmost shown object with this id, if any.
Handle<DisplayObject> findShown(const std::string& id);

} // namespace platform
