#include "app/screen.h"

#include "app/appData.h"
#include "app/chrome.h"
#include "app/loading.h"
#include "app/popupgame.h"

#include "platform/core/Objects.h"

namespace app::screen {

using namespace platform;

void clear(Group& view) {
    for (DisplayObject* child : view.children())
        platform::remove(Handle<DisplayObject>(child->ref()));
}

Entry Entry::begin(Group& view) {
    Entry e;
    e.state_ = std::make_shared<State>(State{rt().scenes().currentOwner(), Handle<Group>(view.ref()), {}});
    return e;
}

bool Entry::live() const {
    return state_ && rt().ownerAlive(state_->owner) && state_->view;
}

const Owner& Entry::owner() const {
    static const Owner none;
    return state_ ? state_->owner : none;
}

Handle<Group> Entry::view() const {
    return state_ ? state_->view : Handle<Group>();
}

Handle<Group> Entry::overlay() const {
    return state_ ? state_->overlay : Handle<Group>();
}

void Entry::insert(const Handle<DisplayObject>& obj) const {
    if (!live()) return;
    if (Group* v = state_->view.get()) v->insert(obj);
}

void Entry::insertBelowOverlay(const Handle<DisplayObject>& obj) const {
    if (!live()) return;
    Group* v = state_->view.get();
    if (!v) return;
    v->insert(obj);
    // Put the overlay back on top: it stays the last thing the screen shows.
    if (state_->overlay) v->insert(Handle<DisplayObject>(state_->overlay.ref()));
}

TimerId Entry::after(double ms, std::function<void()> fn) const {
    // An entry that never began owns nothing: Owner::none() would outlive every screen.
    if (!state_) return {};
    return rt().after(ms, state_->owner, std::move(fn));
}

TimerId Entry::every(double ms, std::function<void(int)> fn, int iterations) const {
    if (!state_) return {};
    return rt().every(ms, state_->owner, std::move(fn), iterations);
}

std::function<void()> Entry::guard(std::function<void()> fn) const {
    return [entry = *this, fn = std::move(fn)] {
        if (fn && entry.live()) fn();
    };
}

void Entry::leaveTo(const std::string& scene) const {
    if (!live()) return;
    if (Group* v = state_->view.get()) clear(*v);
    rt().scenes().gotoScene(scene);
}

SceneHandlers scene(Recipe r) {
    auto recipe = std::make_shared<Recipe>(std::move(r));
    SceneHandlers h;
    h.enter = [recipe](Group& view) {
        const Recipe& r = *recipe;
        AppData& a = appData();
        if (r.resetRun) a.reset();
        if (!r.sceneName.empty()) a.scene = r.sceneName;
        Entry e = Entry::begin(view);
        // The message layer and the overlay are made first and inserted last: made after the
        // layer's own, the screen's overlay is the one showLoad acts on from the start, so the
        // content may show it and post at once.
        Handle<Group> layer = r.messages ? popupgame::create() : Handle<Group>();
        e.state_->overlay = loading::create();
        e.add(backGroundImage::create());
        if (r.top == Top::HomeArt) {
            e.add(HomeContent::create());
        } else {
            auto back = r.back ? r.back : [](Entry& e) { e.leaveTo("home"); };
            e.add(profileBar::create([e, back]() mutable {
                if (e.live()) back(e);
            }));
        }
        if (r.pieces) r.pieces(e);
        e.add(footer::create());
        if (r.content) e.add(r.content(e));
        if (layer) e.add(layer);
        e.add(e.state_->overlay);
        if (r.start) r.start(e);
    };
    h.exit = [recipe](Group& view) {
        if (!recipe->sceneName.empty()) appData().scene = "";
        clear(view);
    };
    return h;
}

} // namespace app::screen
