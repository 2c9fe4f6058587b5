/*
 * Plays one stage on a physics world, keeping its score, clock and balls and telling the scene of
 * changes through hooks. The scene calls buildTouchZones, buildTable and buildBallLayer, then
 * startCountdown, whose timer leads to startPlay. From there tick() counts the seconds while
 * onDrain() empties slots and schedules spawnBall(), until time runs out and tick() pauses the
 * world. Ball places are drawn from rng_ alone, so inputs() can describe a stage for replay by its
 * seed and flipper changes.
 */
#include "play/stageSimulation.h"

#include "app/appData.h"
#include "play/bumpers.h"
#include "play/flippers.h"
#include "play/gameData.h"
#include "play/table.h"

#include "platform/core/Objects.h"
#include "platform/physics/Physics.h"

#include "simulationBuild.h"

#include <algorithm>
#include <climits>

namespace play {

using namespace platform;

namespace {

// A uniform integer in [lo, hi] from the stage's own generator, by rejection rather than the
// library's distribution, whose draws the standard leaves to each library: a replay on another
// build of the game must place the same balls.
int draw(std::mt19937_64& rng, int lo, int hi) {
    // lo must not exceed hi. The subtraction is done in 64 bits because hi - lo can overflow an
    // int.
    const uint64_t range = uint64_t(int64_t(hi) - int64_t(lo)) + 1;
    // limit is a multiple of range, and draws from it upwards are thrown away because they would
    // favour the low results. For lo -2 and hi 1, range is 4 and the top four values are rejected;
    // a draw of 7 leaves 3 and gives -2 + 3 = 1.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
    uint64_t v;
    do
        v = rng();
    while (v >= limit);
    return int(int64_t(lo) + int64_t(v % range));
}

} // namespace

const char* simulationBuild() {
    return TIDEWELL_SIMULATION_BUILD;
}

StageSimulation::StageSimulation(int number, uint64_t seed, Handle<Group> view, Owner owner, StageHooks hooks)
    : number_(number), seed_(seed), rng_(seed), view_(view), owner_(owner), hooks_(std::move(hooks)) {
    const app::AppData& a = app::appData();
    timeLeft_ = a.MAXTIME;
    // One slot per ball of a set: one in stage 1, two in stage 2, three in stage 3.
    slots_.assign(size_t(std::clamp(number_, 1, 3)), Slot{});
    physics_ = std::make_unique<Physics>(owner_);
    setUpWorld(*physics_);
    // The context carries plain pointers to the world and to this object, so physics_ has to exist
    // before it is filled in.
    PlayContext ctx{physics_.get(), view_, this};
    flippers_ = std::make_unique<Flippers>(ctx);
    table_ = std::make_unique<Table>(ctx);
    objects_ = std::make_unique<CollisionObjects>(ctx);
}

StageSimulation::~StageSimulation() {
    clear();
}

void StageSimulation::buildTouchZones() {
    flippers_->setUpFlipperButtons();
}

void StageSimulation::buildTable() {
    table_->setUpTable();
    const app::AppData& a = app::appData();
    drain_ = newRect(view_, float(a.xCo), float(a.yCo) + 180, float(a.sWidth), 10);
    drain_->isVisible = false;
    FixtureDef f;
    const float w = float(a.sWidth) / 2;
    f.vertices = {{-w, -5}, {w, -5}, {w, 5}, {-w, 5}};
    drainBody_ = physics_->addBody(drain_, {.type = BodyType::Static, .fixtures = {f}, .tag = TAG_DRAIN}).id;
    // The callback holds a plain this, so it must find token_ still alive before it calls any
    // member. The timers below follow the same rule.
    std::weak_ptr<bool> alive = token_;
    physics_->onCollision(drainBody_, [this, alive](const CollisionEvent& e) {
        if (!alive.expired() && this->alive()) onDrain(e);
    });
    // The catchers are made first, since their result is the argument for the flippers.
    flippers_->setUpFlippers(flippers_->setUpBottomBallCatchers());
    objects_->initCollisionObjects();
}

void StageSimulation::buildBallLayer() {
    ballLayer_ = newGroup(view_);
}

// Must come before the first ball is placed: later, inputs() would report a seed that did not
// place the earlier balls.
void StageSimulation::reseed(uint64_t seed) {
    seed_ = seed;
    rng_.seed(seed);
}

void StageSimulation::startCountdown(std::optional<std::vector<FlipperChange>> replay) {
    replay_ = std::move(replay);
    std::weak_ptr<bool> alive = token_;
    // Counted on the world's clock, which start() below sets going.
    physics_->after(3000, owner_, [this, alive] {
        if (!alive.expired() && this->alive()) startPlay();
    });
    physics_->start();
    flippers_->lowerRightFlipper();
    flippers_->lowerLeftFlipper();
}

void StageSimulation::startPlay() {
    gameData().reset();
    // Has to be set before spawnBall(), which does nothing while play is off.
    playing_ = true;
    flippers_->startInputs(std::move(replay_));
    // An optional that was moved from still counts as holding a value, so it is emptied by hand.
    replay_.reset();
    if (hooks_.timeChanged) hooks_.timeChanged(app::appData().MAXTIME);
    if (hooks_.scoreChanged) hooks_.scoreChanged(score_);
    spawnBall();
    std::weak_ptr<bool> alive = token_;
    clock_ = physics_->every(1000, owner_, [this, alive](int k) {
        if (!alive.expired() && this->alive()) tick(k);
    });
}

void StageSimulation::tick(int k) {
    const int maxTime = app::appData().MAXTIME;
    // With a MAXTIME of 60, k = 1 leaves 59 and k = 60 leaves 0 and ends play.
    timeLeft_ = maxTime - k;
    if (hooks_.timeChanged) hooks_.timeChanged(timeLeft_);
    if (k < maxTime) return;
    physics_->cancel(clock_);
    clock_ = {};
    playing_ = false;
    // The world is paused but not taken apart, so timeUp can still read the score and the inputs.
    physics_->pause();
    if (hooks_.timeUp) hooks_.timeUp();
}

void StageSimulation::addScore(int points) {
    score_ += points;
    if (hooks_.scoreChanged) hooks_.scoreChanged(score_);
}

void StageSimulation::recordDrop() {
    ++gameData().COUNTDROP;
    gameData().ARRAYTIMEDROP.push_back(timeLeft_);
}

void StageSimulation::spawnBall() {
    // A respawn timer may still be pending when play ends; this stops it from adding balls.
    if (!playing_) return;
    // The set is made highest slot first: stage 2 makes ball 2, then ball 1.
    for (size_t k = slots_.size(); k-- > 0;)
        if (!slots_[k]) addBall(k);
    if (hooks_.newBalls) hooks_.newBalls();
}

// Returns true when no ball is left in any slot. A body that is in no slot removes nothing, but
// the answer still holds.
bool StageSimulation::releaseBall(BodyId ball) {
    for (Slot& s : slots_)
        if (s.body == ball) {
            physics_->removeBody(ball);
            platform::remove(s.image);
            s = {};
        }
    return std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) { return bool(s); });
}

std::vector<BodyId> StageSimulation::ballsInPlay() const {
    std::vector<BodyId> out;
    for (const Slot& s : slots_)
        if (s) out.push_back(s.body);
    return out;
}

void StageSimulation::playEffect(int code) {
    if (hooks_.effect) hooks_.effect(code);
}

InputLog StageSimulation::inputs() const {
    return {number_, seed_, flippers_->inputs()};
}

std::vector<Vec2> StageSimulation::ballPositions() const {
    std::vector<Vec2> out;
    // Where each ball is drawn: its picture follows its body during play and stays where it
    // stopped once the physics is gone after time-out.
    for (const Slot& s : slots_)
        if (s && s.image) out.push_back({s.image->x, s.image->y});
    return out;
}

void StageSimulation::addBall(size_t slot) {
    const app::AppData& a = app::appData();
    auto img = newImage(ballLayer_, "assets/game/ball.png");
    img->setScale(float(a.resolutionScale / 2), float(a.resolutionScale / 2));
    // One draw per ball, for x only, so the order in which slots are filled decides which ball
    // gets which place.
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

void StageSimulation::onDrain(const CollisionEvent& e) {
    if (e.phase != ContactPhase::Began || e.otherTag != TAG_BALL) return;
    auto in = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.body == e.other; });
    // A ball that no longer has a slot is ignored, so it cannot count as a second drop.
    if (in == slots_.end()) return;
    recordDrop();
    playEffect(-1);
    // In stage 3 the first two drains leave balls in play and schedule nothing; the third brings a
    // new set of three after 800 ms.
    const bool empty = releaseBall(e.other);
    // Stage 1 replaces every ball; the others wait until the whole set has drained.
    if (number_ == 1 || empty) {
        std::weak_ptr<bool> alive = token_;
        physics_->after(800, owner_, [this, alive] {
            if (!alive.expired() && this->alive()) spawnBall();
        });
    }
}

// Takes the bodies away but keeps the slots and pictures, so ballPositions() still answers. The
// slots also keep their ids, which clear() passes to removeBody() again.
void StageSimulation::removePhysics() {
    playing_ = false;
    if (!physics_) return;
    physics_->pause();
    flippers_->removePhysics();
    objects_->removePhysics();
    for (Slot& s : slots_)
        if (s) physics_->removeBody(s.body);
    physics_->removeBody(drainBody_);
    table_->removePhysics();
}

// Runs once, whether the scene or the destructor calls first. Unlike removePhysics() it also
// removes the pictures and empties the slots.
void StageSimulation::clear() {
    if (cleared_) return;
    cleared_ = true;
    playing_ = false;
    physics_->cancel(clock_);
    for (Slot& s : slots_) {
        if (s) physics_->removeBody(s.body);
        platform::remove(s.image);
        s = {};
    }
    objects_->clear();
    flippers_->clear();
    table_->clear();
    platform::remove(ballLayer_);
    platform::remove(drain_);
}

} // namespace play
