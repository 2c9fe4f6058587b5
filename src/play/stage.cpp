#include "play/stage.h"

#include "app/appData.h"
#include "app/chrome.h"
#include "app/gameaudio.h"
#include "app/loading.h"
#include "app/popupgame.h"
#include "app/screen.h"
#include "play/bot.h"
#include "play/flippers.h"
#include "play/gameData.h"
#include "play/interfaceGameLife.h"
#include "play/scoreReport.h"
#include "play/stageSimulation.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/physics/Physics.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace play::stage {

using namespace platform;
namespace campaign = app::campaign;
namespace gameaudio = app::gameaudio;
namespace popupgame = app::popupgame;

namespace {

bool g_bot = false;
InputLog g_last;
std::optional<InputLog> g_replay;

class Stage;
std::shared_ptr<Stage>& current() {
    static std::shared_ptr<Stage> s;
    return s;
}

// The scene around a stage's simulation: the chrome, the HUD, the message layer, the sounds, the
// ticket and the report. The simulation decides the score; the scene only shows what it tells.
class Stage : public std::enable_shared_from_this<Stage> {
  public:
    Stage(int number, Group& view)
        : number_(number), view_(view.ref()), entry_(app::screen::Entry::begin(view)) {}

  private:
    // The one way anything that runs later reaches this stage: a call that happens only while the
    // stage exists and its entry still shows. fn is a member function or takes the Stage first.
    template <class F> auto guarded(F fn) {
        return [weak = weak_from_this(), fn](auto&&... args) {
            if (auto s = weak.lock(); s && s->alive())
                std::invoke(fn, *s, std::forward<decltype(args)>(args)...);
        };
    }

  public:
    // ---- the scene ----
    void enter() {
        app::AppData& a = app::appData();
        a.scene = "game";
        // The stage's own generator: only this stage's balls draw from it, so its seed alone
        // places them, whatever the sounds or other screens drew from the game's. The ticket may
        // bring the campaign's seed instead.
        uint64_t seed;
        if (g_replay && g_replay->stageNumber == number_) {
            seed = g_replay->seed;
            replay_ = std::move(g_replay->changes);
            g_replay.reset();
        } else {
            const uint64_t high = uint64_t(rt().random(0, INT32_MAX));
            seed = high << 31 | uint64_t(rt().random(0, INT32_MAX));
        }
        if (number_ == 1) a.reset();
        gameData().reset();

        messages_ = popupgame::create();
        background_ = app::backGroundImage::create();
        bar_ = app::profileBar::create(guarded(&Stage::leaveToHome));
        hud_ = interfaceGameLife::create();
        footer_ = app::footer::create();
        overlay_ = app::loading::create();

        StageHooks hooks;
        hooks.scoreChanged = [](long long score) { interfaceGameLife::updateScore(score); };
        hooks.timeChanged = [](int seconds) { interfaceGameLife::updateTime(seconds); };
        hooks.effect = [](int code) { gameaudio::_playeffect(code); };
        hooks.newBalls = [] { gameaudio::_playball(0); };
        hooks.timeUp = guarded(&Stage::endOfTime);
        sim_ = std::make_unique<StageSimulation>(number_, seed, view_, entry_.owner(), std::move(hooks));
        sim_->buildTouchZones();
        add(background_);
        sim_->buildTable();
        add(bar_);
        add(footer_);
        add(hud_);
        gameaudio::init();
        sim_->buildBallLayer();
        add(messages_);
        add(overlay_);

        bot_ = std::make_unique<Bot>(sim_->flippers(), *sim_, sim_->physics());
        bot_->attach(entry_.owner());
        bot_->setEnabled(g_bot);

        app::loading::showLoad(true);
        entry_.after(2000, guarded(&Stage::askForTicket));
        gameaudio::_introStop();
    }

    // Left by any way: play ends and nothing of the stage acts later.
    void exit() {
        app::appData().scene = "";
        if (torn_) return;
        removePhysics();
        clearStage();
    }

    void setBot(bool on) {
        if (bot_) bot_->setEnabled(on);
    }

    nlohmann::json state() const {
        nlohmann::json balls = nlohmann::json::array();
        if (sim_)
            for (Vec2 p : sim_->ballPositions())
                balls.push_back({{"x", p.x}, {"y", p.y}});
        return {{"stageNumber", number_},
                {"timeLeft", sim_ ? sim_->timeLeft() : app::appData().MAXTIME},
                {"playing", sim_ && sim_->playing()},
                {"score", sim_ ? sim_->score() : 0},
                {"balls", balls}};
    }

  private:
    bool alive() const { return entry_.live() && !torn_; }

    template <class T> void add(const Handle<T>& obj) { app::screen::add(view_, obj); }

    // An answer after the stage was left is ignored: the stage sets nothing in appData here.
    void askForTicket() { requestPlayTicket(number_, guarded(&Stage::onTicket)); }

    void onTicket(const campaign::Answer& answer) {
        app::loading::showLoad(false);
        if (answer.accepted()) {
            // A seed the campaign hands out is the stage's, so nobody picks a lucky one; a replay
            // keeps the seed it was recorded with.
            if (!replay_)
                if (std::optional<uint64_t> seed = ticketSeed(answer)) sim_->reseed(*seed);
            startCountdown();
        } else if (!answer.failed()) {
            popupgame::showrequest(); // no play left: the player may invite friends
        }
        // Without an answer the overlay is gone too, so the back button takes the player home.
    }

    // From here to time-out everything runs on the world's steps: the flippers settle for the
    // same steps before the first ball, and the message layer lets touches through at the same step.
    void startCountdown() {
        popupgame::showPopup(3);
        const std::pair<double, int> steps[] = {{1000, 2}, {2000, 1}, {3000, 0}, {3500, -1}};
        for (auto [at, code] : steps)
            sim_->physics().after(at, entry_.owner(), [code = code] { popupgame::showPopup(code); });
        sim_->startCountdown(std::move(replay_));
        replay_.reset();
        gameaudio::_playsound(1);
    }

    void endOfTime() {
        const app::AppData& a = app::appData();
        g_last = sim_->inputs();
        const long long score = sim_->score();
        popupgame::showPopup(30);
        const int threshold = number_ == 1 ? a.LEVEL1 : number_ == 2 ? a.LEVEL2 : a.LEVEL3;
        const bool met = score >= threshold;
        std::string next = number_ == 3 || !met ? "gameover" : sceneName(number_ + 1);
        if (number_ < 3) entry_.after(1000, [met] { popupgame::showPopup(met ? 9 : 6); });
        entry_.after(3000, guarded([next](Stage& s) {
                         s.clearStage();
                         rt().scenes().gotoScene(next);
                     }));
        app::loading::showLoad(true);
        // What the report is signed with is known once it is made; its answer comes later.
        auto signature = std::make_shared<ReportSignature>();
        campaign::Done onAnswer = guarded(&Stage::onReportAnswer);
        // The replay follows its report once the server has taken it (before, the server would
        // find nothing to tie it to); it goes whether or not this stage is still shown, and its
        // answer changes nothing.
        if (a.replay_proof)
            onAnswer = [inner = std::move(onAnswer), signature,
                        log = g_last](const campaign::Answer& answer) {
                if (answer.accepted()) sendStageReplay(*signature, log);
                inner(answer);
            };
        *signature = sendScoreReport(number_, score, std::move(onAnswer));
        gameaudio::_playsound(0);
        gameaudio::_backgroundStop();
    }

    void onReportAnswer(const campaign::Answer& answer) {
        // Without an answer nothing changes: the overlay stays until the next scene opens. An
        // answer hides it in every stage (stages 2 and 3 as stage 1), and an accepted one also
        // ends the physics.
        if (answer.failed()) return;
        app::loading::showLoad(false);
        if (answer.accepted()) removePhysics();
    }

    void leaveToHome() {
        removePhysics();
        clearStage();
        rt().scenes().gotoScene("home");
    }

    void removePhysics() {
        if (sim_) sim_->removePhysics();
    }

    void clearStage() {
        if (torn_) return;
        torn_ = true;
        gameaudio::_backgroundStop();
        if (bot_) bot_->setEnabled(false);
        if (sim_) sim_->clear();
        for (Handle<DisplayObject> o : {Handle<DisplayObject>(messages_), Handle<DisplayObject>(footer_),
                                        Handle<DisplayObject>(overlay_), Handle<DisplayObject>(hud_),
                                        Handle<DisplayObject>(background_), Handle<DisplayObject>(bar_)})
            platform::remove(o);
        // The loading picture shows while the next scene opens.
        add(app::loading::create());
        app::loading::showLoad(true);
    }

    // Members are destroyed in reverse order: the bot goes before the simulation it watches.
    int number_;
    Handle<Group> view_;
    app::screen::Entry entry_;
    bool torn_ = false;
    std::optional<std::vector<FlipperChange>> replay_; // the changes to play instead of the player's
    std::unique_ptr<StageSimulation> sim_;
    std::unique_ptr<Bot> bot_;
    Handle<Group> messages_, background_, bar_, hud_, footer_, overlay_;
};

} // namespace

const char* sceneName(int stageNumber) {
    switch (stageNumber) {
    case 2:
        return "game2";
    case 3:
        return "game3";
    default:
        return "game";
    }
}

SceneHandlers handlers(int stageNumber) {
    SceneHandlers h;
    h.create = [](Group&) { app::appData().scene = "game"; };
    h.enter = [stageNumber](Group& view) {
        current() = std::make_shared<Stage>(stageNumber, view);
        current()->enter();
    };
    h.exit = [](Group& view) {
        if (auto s = current()) s->exit();
        app::screen::clear(view);
        // Everything that runs later goes through guarded() or dies with the entry: safe to let go.
        current().reset();
    };
    h.destroy = [](Group&) { app::appData().scene = ""; };
    return h;
}

nlohmann::json state() {
    return current() ? current()->state() : nlohmann::json();
}

nlohmann::json gameDataState() {
    if (!current()) return nullptr;
    const GameData& g = gameData();
    return {{"ARRAYHIT", g.ARRAYHIT},
            {"ARRAYTIMEHITGOAL", g.ARRAYTIMEHITGOAL},
            {"ARRAYTIMEHITBONUSTOP", g.ARRAYTIMEHITBONUSTOP},
            {"ARRAYTIMEHITBONUSBIG", g.ARRAYTIMEHITBONUSBIG},
            {"ARRAYTIMEHITBONUSHUMAN", g.ARRAYTIMEHITBONUSHUMAN},
            {"ARRAYTIMEHITPERGREEN", g.ARRAYTIMEHITPERGREEN},
            {"ARRAYTIMEHITBUMPER", g.ARRAYTIMEHITBUMPER},
            {"ARRAYTIMEDROP", g.ARRAYTIMEDROP},
            {"COUNTDROP", g.COUNTDROP}};
}

void setBot(bool on) {
    g_bot = on;
    if (current()) current()->setBot(on);
}

bool botOn() {
    return g_bot;
}

InputLog lastInputs() {
    return g_last;
}

void replayNext(InputLog log) {
    g_replay = std::move(log);
}

} // namespace play::stage
