#pragma once
// Named scenes. Opening a scene is a request applied at the loop's next safe point: exit of the
// old scene (its owned timers and tweens are then dead), then create (first time or after a purge)
// and enter of the new one.
#include "platform/core/Display.h"
#include "platform/core/Timers.h"

#include <functional>
#include <map>
#include <string>

namespace platform {

struct SceneHandlers {
    std::function<void(Group& view)> create;
    std::function<void(Group& view)> enter;
    std::function<void(Group& view)> exit;
    std::function<void(Group& view)> destroy;
};

class Scenes {
  public:
    explicit Scenes(Stage& stage) : stage_(stage) {}

    void define(const std::string& name, SceneHandlers handlers);
    bool exists(const std::string& name) const { return scenes_.count(name) != 0; }
    // Request; applied by applyPending(). Returns false for an unknown scene.
    bool gotoScene(const std::string& name);
    // Destroys a scene that is not current: destroy handler, view removed; next open creates it.
    void purge(const std::string& name);

    const std::string& current() const { return current_; }
    // Owner for timers that must die with the current entry of the current scene.
    Owner currentOwner() const;
    bool ownerAlive(const Owner& o) const;
    Handle<Group> view(const std::string& name) const;

    // Applies pending scene changes (a handler may request another; bounded so a loop of requests
    // cannot hang). Returns true when a change happened.
    bool applyPending();
    bool hasPending() const { return !pending_.empty(); }

  private:
    struct Scene {
        SceneHandlers handlers;
        Handle<Group> view;
        bool created = false;
    };
    Stage& stage_;
    std::map<std::string, Scene> scenes_;
    std::string current_, pending_;
    uint64_t entry_ = 0; // bumped at every enter and exit
};

} // namespace platform
