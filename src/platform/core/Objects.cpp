/*
 * Builds display objects on the current runtime's stage and returns handles to them; the stage's
 * tree keeps ownership. Each factory settles the parent, has the stage create the object, then
 * fills in its fields. Pictures share one helper that looks up the file and its pixel size.
 * Removal and lookup by id go through the same stage.
 */
#include "platform/core/Objects.h"

#include "platform/core/Runtime.h"
#include "platform/render/Assets.h"

namespace platform {

namespace {
// Testing the handle resolves it, so a parent already removed falls back to the default layer just
// like an empty one.
Handle<Group> parentOr(const Handle<Group>& parent) {
    return parent ? parent : rt().stage().defaultParent();
}

Handle<Image> makeImage(const Handle<Group>& parent, const std::string& assetPath, const std::string& file) {
    auto img = rt().stage().create<Image>(parentOr(parent));
    img->path = assetPath;
    ImageInfo info = rt().assets().info(file);
    img->filePath = info.file;
    img->setSize(static_cast<float>(info.pixelWidth), static_cast<float>(info.pixelHeight));
    return img;
}
} // namespace

Handle<Group> newGroup(const Handle<Group>& parent) {
    return rt().stage().create<Group>(parentOr(parent));
}

Handle<Image> newImage(const Handle<Group>& parent, const std::string& assetPath) {
    return makeImage(parent, assetPath, rt().assets().pathOf(assetPath));
}

Handle<Image> newImageRect(const Handle<Group>& parent, const std::string& assetPath, float w, float h) {
    auto img = makeImage(parent, assetPath, rt().assets().variantOf(assetPath));
    // Replaces the pixel size set by makeImage(): a 200 x 100 file asked for at 100 x 50 ends up
    // 100 x 50.
    img->setSize(w, h);
    return img;
}

Handle<Image> newImageFile(const Handle<Group>& parent, const std::string& filePath, float w, float h) {
    auto img = makeImage(parent, filePath, filePath);
    img->setSize(w, h);
    return img;
}

Handle<RectShape> newRect(const Handle<Group>& parent, float x, float y, float w, float h) {
    auto r = rt().stage().create<RectShape>(parentOr(parent));
    r->setPosition(x, y);
    r->setSize(w, h);
    return r;
}

Handle<Text> newText(const Handle<Group>& parent, const std::string& text, float x, float y,
                     const std::string& font, float size) {
    auto t = rt().stage().create<Text>(parentOr(parent));
    t->setText(text);
    t->setFont(font, size);
    t->setPosition(x, y);
    return t;
}

void remove(const Handle<DisplayObject>& obj) {
    // rt() throws without a runtime, so this check lets a handle outlive it.
    if (!Runtime::hasCurrent()) return;
    rt().stage().remove(obj);
}

Handle<DisplayObject> findShown(const std::string& id) {
    Handle<DisplayObject> found;
    rt().stage().walk([&](DisplayObject& o) {
        // Nothing under a hidden object can be shown, so its subtree is skipped.
        if (!o.isVisible) return false;
        if (o.id == id && o.isShown()) found = Handle<DisplayObject>(o.ref()); // later = higher
        return true;
    });
    return found;
}

} // namespace platform
