#pragma once
// The recipe every screen of the game is written with, and the entry that its timers and its late
// answers check. A screen is then a few lines of wiring besides its content module:
//
//   platform::SceneHandlers handlers() {
//       return screen::scene({.top = screen::Top::ProfileBar,
//                             .content = [](screen::Entry& e) { return RankContent::create(e); },
//                             .start = [](screen::Entry& e) { askForWeek(e); }});
//   }
//   void askForWeek(const screen::Entry& e) {
//       loading::showLoad(true);
//       campaign::ranking(..., e.reply<campaign::Answer>(
//           [](const campaign::Answer& a) { /* appData, further posts: on every answer */ },
//           [e](const campaign::Answer& a) { /* this screen's objects: only while it shows */ }));
//   }
//
// On enter the screen is built anew, bottom to top: background, the home artwork or the profile
// bar, the screen's own pieces, footer, content, the message layer when it has one, and its own
// loading overlay last, so that showLoad acts on the screen's overlay and a shown overlay stops
// every touch. On exit every object of the screen is removed.
#include "platform/core/Display.h"
#include "platform/core/Runtime.h"
#include "platform/core/Scenes.h"

#include <functional>
#include <memory>
#include <string>

namespace app::screen {

// Inserts obj at the top of the view and returns it.
template <class T>
platform::Handle<T> add(const platform::Handle<platform::Group>& view, platform::Handle<T> obj) {
    if (auto* v = view.get()) v->insert(obj);
    return obj;
}

// Removes every object of the view.
void clear(platform::Group& view);

struct Recipe;
class Entry;
// Scene handlers that build the screen by the recipe on every enter and clear it on exit.
platform::SceneHandlers scene(Recipe recipe);

// One entry of a scene, from its enter to its exit. Copies share it; it stays valid (and reports
// itself gone) after the screen was left, so answers and timers may hold it.
class Entry {
  public:
    Entry() = default;
    // The entry of the scene being entered now (from its enter handler).
    static Entry begin(platform::Group& view);

    // Still the entry that shows: its scene is current and has not been left since.
    bool live() const;
    const platform::Owner& owner() const;
    platform::Handle<platform::Group> view() const;
    // The screen's own loading overlay, once the recipe has built it.
    platform::Handle<platform::Group> overlay() const;

    // Inserts obj at the top of the screen.
    template <class T> platform::Handle<T> add(platform::Handle<T> obj) const {
        insert(obj);
        return obj;
    }
    // A popup that comes after the screen was built (a score card): just below the screen's
    // overlay, so the overlay still stops every touch on it.
    template <class T> platform::Handle<T> addBelowOverlay(platform::Handle<T> obj) const {
        insertBelowOverlay(obj);
        return obj;
    }

    // Timers of this entry: they never fire once the screen is left, whichever scene is current
    // when they are made.
    platform::TimerId after(double ms, std::function<void()> fn) const;
    platform::TimerId every(double ms, std::function<void(int)> fn, int iterations = 0) const;

    // The completion of a request made by this entry. `always` runs on every answer, on whatever
    // screen then shows: the appData part, further server posts, the current overlay. `here` runs
    // after it and only while this entry is live, so it may reach into the screen's objects.
    template <class Answer>
    std::function<void(const Answer&)> reply(std::function<void(const Answer&)> always,
                                             std::function<void(const Answer&)> here) const {
        return [entry = *this, always = std::move(always), here = std::move(here)](const Answer& a) {
            if (always) always(a);
            if (here && entry.live()) here(a);
        };
    }
    template <class Answer>
    std::function<void(const Answer&)> reply(std::function<void(const Answer&)> here) const {
        return reply<Answer>({}, std::move(here));
    }
    // A call that runs only while this entry is live (a button's delayed action, a guarded member
    // call of the screen's own state).
    std::function<void()> guard(std::function<void()> fn) const;

    // Removes the screen's objects and opens another scene (the profile bar's back: "home").
    void leaveTo(const std::string& scene) const;

  private:
    friend platform::SceneHandlers scene(Recipe recipe);
    struct State {
        platform::Owner owner;
        platform::Handle<platform::Group> view, overlay;
    };
    void insert(const platform::Handle<platform::DisplayObject>& obj) const;
    void insertBelowOverlay(const platform::Handle<platform::DisplayObject>& obj) const;
    std::shared_ptr<State> state_;
};

// What frames the screen at its top.
enum class Top { HomeArt, ProfileBar };

struct Recipe {
    Top top = Top::ProfileBar;
    // Clears the run's stage scores on entry (the boot, service and home screens).
    bool resetRun = false;
    // The screen's name in appData's `scene` while it shows; empty leaves the field alone.
    std::string sceneName;
    // The screen's own pieces between its frame's top and the footer (the home buttons).
    std::function<void(Entry&)> pieces;
    // The content module, above the footer. The screen's overlay already exists when it is
    // built, so it may show it and post its first request at once.
    std::function<platform::Handle<platform::Group>(Entry&)> content;
    // The message layer of the screen (popupgame), above the content, below the overlay.
    bool messages = false;
    // Once the screen is built: its first request, its music, its alert.
    std::function<void(Entry&)> start;
    // The profile bar's back action; by default the screen is cleared and home opens.
    std::function<void(Entry&)> back;
};

} // namespace app::screen
