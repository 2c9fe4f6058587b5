#include "play/stage.h"

#include "app/appData.h"
#include "app/chrome.h"
#include "app/gameaudio.h"
#include "app/loading.h"
#include "app/popupgame.h"
#include "app/screen.h"
#include "play/StageOps.h"
#include "play/bot.h"
#include "play/bumpers.h"
#include "play/flippers.h"
#include "play/gameData.h"
#include "play/interfaceGameLife.h"
#include "play/scoreReport.h"
#include "play/table.h"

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

// A uniform integer in [lo, hi] from the stage's own generator, by rejection rather than the
// library's distribution, whose draws the standard leaves to each library: a replay on another
// build of the game must place the same balls.
int draw(std::mt19937_64& rng, int lo, int hi) {
    const uint64_t range = uint64_t(int64_t(hi) - int64_t(lo)) + 1;
    const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
    uint64_t v;
    do
        v = rng();
    while (v >= limit);
    return int(int64_t(lo) + int64_t(v % range));
}

class Stage;
std::shared_ptr<Stage>& current() {
    static std::shared_ptr<Stage> s;
    return s;
}

class Stage : public StageOps, public std::enable_shared_from_this<Stage> {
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
    // ---- stage operations of the table objects ----
    int stageNumber() const override { return number_; }
    bool playing() const override { return playing_; }
    int timeLeft() const override { return timeLeft_; }
    void addScore(int points) override {
        score_ += points;
        interfaceGameLife::updateScore(score_);
    }
    void recordDrop() override {
        ++gameData().COUNTDROP;
        gameData().ARRAYTIMEDROP.push_back(timeLeft_);
    }
    void spawnBall() override {
        if (!playing_) return;
        // The set is made highest slot first: stage 2 makes ball 2, then ball 1.
        for (size_t k = slots_.size(); k-- > 0;)
            if (!slots_[k]) addBall(k);
        gameaudio::_playball(0);
    }
    bool releaseBall(BodyId ball) override {
        for (Slot& s : slots_)
            if (s.body == ball) {
                physics_->removeBody(ball);
                platform::remove(s.image);
                s = {};
            }
        return std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) { return bool(s); });
    }
    std::vector<BodyId> ballsInPlay() const override {
        std::vector<BodyId> out;
        for (const Slot& s : slots_)
            if (s) out.push_back(s.body);
        return out;
    }
    void playEffect(int code) override { gameaudio::_playeffect(code); }

    // ---- the scene ----
    void enter() {
        app::AppData& a = app::appData();
        a.scene = "game";
        timeLeft_ = a.MAXTIME;
        slots_.assign(size_t(std::clamp(number_, 1, 3)), Slot{});
        // The stage's own generator: only this stage's balls draw from it, so its seed alone
        // places them, whatever the sounds or other screens drew from the game's.
        if (g_replay && g_replay->stageNumber == number_) {
            seed_ = g_replay->seed;
            replay_ = std::move(g_replay->changes);
            g_replay.reset();
        } else {
            const uint64_t high = uint64_t(rt().random(0, INT32_MAX));
            seed_ = high << 31 | uint64_t(rt().random(0, INT32_MAX));
        }
        rng_.seed(seed_);
        if (number_ == 1) a.reset();
        gameData().reset();

        messages_ = popupgame::create();
        background_ = app::backGroundImage::create();
        bar_ = app::profileBar::create(guarded(&Stage::leaveToHome));
        hud_ = interfaceGameLife::create();
        footer_ = app::footer::create();
        overlay_ = app::loading::create();

        physics_ = std::make_unique<Physics>(entry_.owner());
        setUpWorld(*physics_);
        PlayContext ctx{physics_.get(), view_, this};
        flippers_ = std::make_unique<Flippers>(ctx);
        table_ = std::make_unique<Table>(ctx);
        objects_ = std::make_unique<CollisionObjects>(ctx);
        flippers_->setUpFlipperButtons();
        add(background_);
        table_->setUpTable();
        buildDrain();
        flippers_->setUpFlippers(flippers_->setUpBottomBallCatchers());
        objects_->initCollisionObjects();
        add(bar_);
        add(footer_);
        add(hud_);
        gameaudio::init();
        ballLayer_ = newGroup(view_);
        add(messages_);
        add(overlay_);

        bot_ = std::make_unique<Bot>(*flippers_, *this, *physics_);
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
        playing_ = false;
        removePhysics();
        clearStage();
    }

    void setBot(bool on) {
        if (bot_) bot_->setEnabled(on);
    }

    nlohmann::json state() const {
        nlohmann::json balls = nlohmann::json::array();
        // Where each ball is drawn: its picture follows its body during play and stays where it
        // stopped once the physics is gone after time-out.
        for (const Slot& s : slots_)
            if (s && s.image) balls.push_back({{"x", s.image->x}, {"y", s.image->y}});
        return {{"stageNumber", number_},
                {"timeLeft", timeLeft_},
                {"playing", playing_},
                {"score", score_},
                {"balls", balls}};
    }

  private:
    struct Slot {
        BodyId body;
        Handle<Image> image;
        explicit operator bool() const { return bool(body); }
    };

    bool alive() const { return entry_.live() && !torn_; }

    template <class T> void add(const Handle<T>& obj) { app::screen::add(view_, obj); }

    void addBall(size_t slot) {
        const app::AppData& a = app::appData();
        auto img = newImage(ballLayer_, "assets/game/ball.png");
        img->setScale(float(a.resolutionScale / 2), float(a.resolutionScale / 2));
        img->setPosition(float(a.xCo) + float(draw(rng_, -NEW_BALL_SPREAD, NEW_BALL_SPREAD)),
                         float(a.yCo) - NEW_BALL_RISE);
        FixtureDef f;
        f.density = 0.1f;
        f.bounce = 0;
        f.radius = float(a.ballRadius);
        BodyId b = physics_
                       ->addBody(img, {.type = BodyType::Dynamic,
                                       .fixtures = {f},
                                       .bullet = true,
                                       .angularDamping = 0,
                                       .tag = TAG_BALL})
                       .id;
        slots_[slot] = {b, img};
    }

    void buildDrain() {
        const app::AppData& a = app::appData();
        drain_ = newRect(view_, float(a.xCo), float(a.yCo) + 180, float(a.sWidth), 10);
        drain_->isVisible = false;
        FixtureDef f;
        const float w = float(a.sWidth) / 2;
        f.vertices = {{-w, -5}, {w, -5}, {w, 5}, {-w, 5}};
        drainBody_ =
            physics_->addBody(drain_, {.type = BodyType::Static, .fixtures = {f}, .tag = TAG_DRAIN}).id;
        physics_->onCollision(drainBody_, guarded(&Stage::onDrain));
    }

    void onDrain(const CollisionEvent& e) {
        if (e.phase != ContactPhase::Began || e.otherTag != TAG_BALL) return;
        auto in =
            std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.body == e.other; });
        if (in == slots_.end()) return;
        recordDrop();
        gameaudio::_playeffect(-1);
        bool empty = releaseBall(e.other);
        // Stage 1 replaces every ball; the others wait until the whole set has drained.
        if (number_ == 1 || empty) physics_->after(800, entry_.owner(), guarded(&Stage::spawnBall));
    }

    // An answer after the stage was left is ignored: the stage sets nothing in appData here.
    void askForTicket() { requestPlayTicket(number_, guarded(&Stage::onTicket)); }

    void onTicket(const campaign::Answer& answer) {
        app::loading::showLoad(false);
        if (answer.accepted()) {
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
            physics_->after(at, entry_.owner(), [code = code] { popupgame::showPopup(code); });
        physics_->after(3000, entry_.owner(), guarded(&Stage::startPlay));
        gameaudio::_playsound(1);
        physics_->start();
        flippers_->lowerRightFlipper();
        flippers_->lowerLeftFlipper();
    }

    void startPlay() {
        gameData().reset();
        playing_ = true;
        flippers_->startInputs(replay_);
        interfaceGameLife::updateTime(app::appData().MAXTIME);
        interfaceGameLife::updateScore(score_);
        spawnBall();
        clock_ = physics_->every(1000, entry_.owner(), guarded(&Stage::tick));
    }

    void tick(int k) {
        const int maxTime = app::appData().MAXTIME;
        timeLeft_ = maxTime - k;
        interfaceGameLife::updateTime(timeLeft_);
        if (k >= maxTime) {
            physics_->cancel(clock_);
            clock_ = {};
            endOfTime();
        }
    }

    void endOfTime() {
        const app::AppData& a = app::appData();
        playing_ = false;
        g_last = {number_, seed_, flippers_->inputs()};
        popupgame::showPopup(30);
        const int threshold = number_ == 1 ? a.LEVEL1 : number_ == 2 ? a.LEVEL2 : a.LEVEL3;
        const bool met = score_ >= threshold;
        std::string next = number_ == 3 || !met ? "gameover" : sceneName(number_ + 1);
        if (number_ < 3) entry_.after(1000, [met] { popupgame::showPopup(met ? 9 : 6); });
        entry_.after(3000, guarded([next](Stage& s) {
                         s.clearStage();
                         rt().scenes().gotoScene(next);
                     }));
        physics_->pause();
        app::loading::showLoad(true);
        sendScoreReport(number_, score_, guarded(&Stage::onReportAnswer));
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
        playing_ = false;
        removePhysics();
        clearStage();
        rt().scenes().gotoScene("home");
    }

    void removePhysics() {
        if (!physics_) return;
        physics_->pause();
        if (flippers_) flippers_->removePhysics();
        if (objects_) objects_->removePhysics();
        for (Slot& s : slots_)
            if (s) physics_->removeBody(s.body);
        physics_->removeBody(drainBody_);
        if (table_) table_->removePhysics();
    }

    void clearStage() {
        if (torn_) return;
        torn_ = true;
        if (physics_) physics_->cancel(clock_);
        gameaudio::_backgroundStop();
        for (Slot& s : slots_) {
            if (s && physics_) physics_->removeBody(s.body);
            platform::remove(s.image);
            s = {};
        }
        if (bot_) bot_->setEnabled(false);
        if (objects_) objects_->clear();
        if (flippers_) flippers_->clear();
        if (table_) table_->clear();
        for (Handle<DisplayObject> o :
             {Handle<DisplayObject>(ballLayer_), Handle<DisplayObject>(messages_),
              Handle<DisplayObject>(footer_), Handle<DisplayObject>(overlay_), Handle<DisplayObject>(drain_),
              Handle<DisplayObject>(hud_), Handle<DisplayObject>(background_), Handle<DisplayObject>(bar_)})
            platform::remove(o);
        // The loading picture shows while the next scene opens.
        add(app::loading::create());
        app::loading::showLoad(true);
    }

    // Members are destroyed in reverse order: the bot and every table object go before the world
    // they live in (physics_); they hold plain pointers to it and to this stage.
    int number_;
    Handle<Group> view_;
    app::screen::Entry entry_;
    int timeLeft_ = 30;
    bool playing_ = false, torn_ = false;
    long long score_ = 0;
    std::vector<Slot> slots_;
    TimerId clock_; // on the world's steps
    uint64_t seed_ = 0;
    std::mt19937_64 rng_;
    std::optional<std::vector<FlipperChange>> replay_; // the changes to play instead of the player's
    std::unique_ptr<Physics> physics_;
    std::unique_ptr<Flippers> flippers_;
    std::unique_ptr<Table> table_;
    std::unique_ptr<CollisionObjects> objects_;
    std::unique_ptr<Bot> bot_;
    Handle<Group> messages_, background_, bar_, hud_, footer_, overlay_, ballLayer_;
    Handle<RectShape> drain_;
    BodyId drainBody_;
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
