/*
 * Keeps named scenes with their handlers and views and switches between them in two steps:
 * gotoScene only records a name, and applyPending performs the change. Each change takes a new
 * entry number, which currentOwner copies into owners and ownerAlive compares. Work tied to an
 * earlier visit therefore ends even when the same scene is opened again.
 */
#include "platform/core/Scenes.h"

#include <utility>

namespace platform {

void Scenes::define(const std::string& name, SceneHandlers handlers) {
    // Redefining a scene swaps only the handlers; a view already created stays.
    scenes_[name].handlers = std::move(handlers);
}

bool Scenes::gotoScene(const std::string& name) {
    if (!exists(name)) return false;
    pending_ = name;
    return true;
}

Owner Scenes::currentOwner() const {
    if (current_.empty()) return Owner::none();
    Owner o;
    o.type = Owner::Type::Scene;
    o.scene = current_;
    o.sceneEntry = entry_;
    return o;
}

bool Scenes::ownerAlive(const Owner& o) const {
    return o.scene == current_ && o.sceneEntry == entry_;
}

Handle<Group> Scenes::view(const std::string& name) const {
    auto it = scenes_.find(name);
    return it == scenes_.end() ? Handle<Group>() : it->second.view;
}

void Scenes::purge(const std::string& name) {
    auto it = scenes_.find(name);
    if (it == scenes_.end() || name == current_ || !it->second.created) return;
    Scene& s = it->second;
    if (Group* v = s.view.get(); v && s.handlers.destroy) s.handlers.destroy(*v);
    stage_.remove(s.view);
    s.view = {};
    s.created = false;
}

bool Scenes::applyPending() {
    bool changed = false;
    // A scene whose enter opens another is followed; a cycle of such openings stops here.
    for (int hops = 0; !pending_.empty() && hops < 16; ++hops) {
        std::string next = std::exchange(pending_, {});
        if (!current_.empty()) {
            Scene& old = scenes_[current_];
            if (Group* v = old.view.get()) {
                if (old.handlers.exit) old.handlers.exit(*v);
                // Resolved again, since the exit handler may have removed the view.
                if (Group* still = old.view.get()) still->isVisible = false;
            }
        }
        ++entry_; // the old entry's timers and tweens are dead from here on
        current_ = next;
        Scene& s = scenes_[next];
        // A view that was removed elsewhere is rebuilt, and create runs again.
        if (!s.created || !s.view) {
            s.view = stage_.create<Group>(stage_.scenesLayer());
            s.created = true;
            if (s.handlers.create) s.handlers.create(*s.view);
        }
        if (Group* v = s.view.get()) {
            v->isVisible = true;
            if (s.handlers.enter) s.handlers.enter(*v);
        }
        changed = true;
    }
    // Drops a request still left after 16 changes, so it does not carry over to the next call.
    pending_.clear();
    return changed;
}

} // namespace platform
