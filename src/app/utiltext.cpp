/*
 * Lays out stacked text, fits objects into a width or span, and walks a group's children.
 * fitBetween relies on fitWidth for the size and then corrects the position. The fitting and
 * walking functions do nothing on an empty handle.
 */
#include "app/utiltext.h"

#include "platform/core/Objects.h"

namespace app::utiltext {

using namespace platform;

Handle<Group> newCenteredMultilineText(const std::vector<std::string>& lines, const std::string& font,
                                       float size, std::optional<float> spacing, bool embossed) {
    const float g = spacing.value_or(size / 2);
    const int n = static_cast<int>(lines.size());
    auto group = newGroup();
    for (int i = 1; i <= n; ++i) {
        // With size 40 and the default spacing of 20 the step is 40: four lines sit at -80, -40, 0
        // and 40, three at -50, -10 and 30, a single one at 0.
        float y = 0;
        if (n > 1 && n % 2 == 0) {
            y = static_cast<float>(i - 1 - n / 2) * (g + size / 2);
        } else if (n > 1) {
            y = static_cast<float>(i - (n + 1) / 2) * (g + size / 2) - size / 4;
        }
        auto t = newText(group, lines[static_cast<size_t>(i - 1)], 0, y, font, size);
        t->embossed = embossed;
    }
    return group;
}

void fitWidth(const Handle<DisplayObject>& obj, float maxWidth) {
    DisplayObject* o = obj.get();
    if (!o) return;
    const float w = o->contentBounds().w;
    if (w <= maxWidth || w <= 0) return;
    // The factor multiplies the present scale: an object 200 wide at scale 0.5 with room for 100
    // ends at 0.25.
    const float k = maxWidth / w;
    o->setScale(o->xScale * k, o->yScale * k);
}

void fitBetween(const Handle<DisplayObject>& obj, float left, float right) {
    if (!(right > left)) return; // no room: a scale of zero or below would hide or mirror it
    fitWidth(obj, right - left);
    DisplayObject* o = obj.get();
    if (!o) return;
    const Rect2 b = o->contentBounds();
    float dx = 0;
    if (b.x < left)
        dx = left - b.x;
    else if (b.x + b.w > right)
        dx = right - (b.x + b.w);
    if (dx == 0) return;
    // x is in the parent's units, which a scaled group makes other than the screen's.
    const float parentScale = o->parent() ? o->parent()->worldScale().x : 1;
    // A shift of -20 on screen inside a parent scaled to 0.5 changes x by -40.
    if (parentScale != 0) o->x += dx / parentScale;
}

void loopGroup(const Handle<Group>& group, const std::function<void(const Handle<DisplayObject>&)>& fn) {
    Group* g = group.get();
    if (!g) return;
    // Handles are collected first, so fn may remove children without upsetting the walk.
    std::vector<Handle<DisplayObject>> kids;
    for (DisplayObject* c : g->children())
        kids.emplace_back(c->ref());
    for (auto& k : kids)
        if (k) fn(k);
}

} // namespace app::utiltext
