/*
 * Builds press feedback and popup motion from pairs of timed tweens that return to the scale read
 * at the start. scene and func wait 99 ms, so an action started together with button() fires while
 * its touch blocker is still up.
 */
#include "app/interactive.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"

namespace app::interactive {

using namespace platform;

void button(const Handle<DisplayObject>& obj) {
    DisplayObject* o = obj.get();
    if (!o) return;
    // Read before the tweens change it: a control at 0.5 dips to 0.49 by 50 ms and is back at 0.5
    // by 100 ms.
    const float sx = o->xScale, sy = o->yScale;
    rt().tween(obj, {.time = 50, .alpha = 0.5f, .xScale = sx - 0.01f, .yScale = sy - 0.01f});
    rt().tween(obj, {.time = 50, .delay = 50, .alpha = 1.f, .xScale = sx, .yScale = sy});

    Stage& st = rt().stage();
    auto blocker = newRect(st.overlayLayer(), st.width / 2, st.height / 2, st.width, st.height);
    blocker->alpha = 0.001f;
    blocker->blockTouches();
    // Owned by the blocker itself, so a scene change in between still takes it away.
    rt().after(105, Owner::of(blocker), [blocker] { platform::remove(blocker); });
}

void scene(const std::string& name) {
    rt().after(99, [name] { rt().scenes().gotoScene(name); });
}

void func(std::function<void()> fn) {
    rt().after(99, [fn = std::move(fn)] {
        if (fn) fn();
    });
}

void popupin(const Handle<DisplayObject>& obj) {
    DisplayObject* o = obj.get();
    if (!o) return;
    const float sx = o->xScale, sy = o->yScale;
    rt().tween(obj, {.time = 100, .delay = 5, .alpha = 1.f, .xScale = sx, .yScale = sy});
    // This collapse takes 1 ms and so is over before the growth above begins at 5 ms.
    rt().tween(obj, {.time = 1, .alpha = 0.f, .xScale = 0.1f, .yScale = 0.1f});
}

void popupout(const Handle<DisplayObject>& obj, std::function<void()> done) {
    DisplayObject* o = obj.get();
    // With a null handle done is not called either.
    if (!o) return;
    const float sx = o->xScale, sy = o->yScale;
    rt().tween(obj, {.time = 1, .delay = 99, .alpha = 1.f, .xScale = sx, .yScale = sy});
    rt().tween(obj, {.time = 99, .alpha = 0.f, .xScale = 0.1f, .yScale = 0.1f});
    // Due at 99 ms, just as the restoring tween begins, so done can hide the popup before it shows
    // at full size again.
    rt().after(99, Owner::of(obj), [done = std::move(done)] {
        if (done) done();
    });
}

} // namespace app::interactive
