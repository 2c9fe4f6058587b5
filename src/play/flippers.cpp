/*
 * Builds two pairs of flippers on static pivots and moves them by changing the speed of their
 * joint motors. Pivots come first, from setUpBottomBallCatchers, then setUpFlippers hangs the
 * flippers on them, and startInputs marks the step from which input is counted. Live input passes
 * through State::press, which logs each change with its tick and sets both motors of the half. In
 * a replay the log is supplied instead, and beforeStep sends its changes to the same motors at the
 * recorded ticks. All arrays share one index order: lower left, lower right, upper left, upper
 * right.
 */
#include "play/flippers.h"

#include "play/shapes/shapes.h"

#include "app/appData.h"

#include "platform/core/Objects.h"

#include <algorithm>
#include <climits>

namespace play {

using namespace platform;

namespace {

// The lower pair gets the larger pivots: at a resolutionScale of 2 their side is 30, that of the
// upper pair 24.
constexpr float PIVOT_SIDE[4] = {15, 15, 12, 12}; // times resolutionScale
constexpr float MAX_MOTOR_TORQUE = 500;

// The position of a name is the index of its flipper, which getFlipper relies on.
const char* const KINDS[4] = {"left", "right", "left2", "right2"};

} // namespace

struct Flippers::State {
    PlayContext ctx;
    std::array<Pivot, 4> pivots;
    std::array<Flipper, 4> flippers;
    std::array<JointId, 4> joints;
    Handle<RectShape> right, left;
    bool built = false;
    // The inputs of play: the step play started at, each half's state, what was recorded.
    uint64_t inputBase = 0;
    std::array<bool, 2> down{}; // left, right
    bool replaying = false;
    std::vector<FlipperChange> log;
    size_t replayed = 0; // changes of the replay applied so far

    // The common end of live input and replay, so both drive the motors in exactly the same way.
    void change(bool toRight, bool toDown) {
        if (toRight)
            toDown ? flipRight() : lowerRight();
        else
            toDown ? flipLeft() : lowerLeft();
    }
    // Steps of the world since startInputs: with a base of 1000 and a count of 1250 this is 250.
    // It stays at 0 if the count is not past the base and stops at UINT32_MAX instead of wrapping
    // round.
    uint32_t tick() const {
        const uint64_t steps = ctx.physics ? ctx.physics->stepCount() : 0;
        return uint32_t(std::min<uint64_t>(steps > inputBase ? steps - inputBase : 0, UINT32_MAX));
    }
    void press(bool toRight, bool toDown) {
        // During a replay the log is the list being played, so a live press must neither move a
        // motor nor add to it.
        if (replaying || !ctx.ops || !ctx.ops->playing()) return;
        // Comes before the test for a change, so a second finger on a half is heard although it
        // moves nothing.
        if (toDown) ctx.ops->playEffect(0);
        bool& d = down[toRight ? 1 : 0];
        // A second finger on a half that is down already changes nothing the world sees.
        if (d == toDown) return;
        d = toDown;
        // The tick is the number of steps already taken, so the change belongs before the step
        // that follows; beforeStep reads it the same way.
        log.push_back({tick(), toRight, toDown});
        change(toRight, toDown);
    }
    // Right before a step: the replay's changes for it.
    void beforeStep() {
        if (!replaying || !ctx.ops || !ctx.ops->playing()) return;
        const uint32_t now = tick();
        // Needs a log sorted by tick, as it stops at the first later change. With ticks 10, 10 and
        // 14, the call at tick 10 applies two in their order and leaves replayed at 2; the third
        // waits for tick 14. Using <= also catches up with a change whose tick has already passed.
        for (; replayed < log.size() && log[replayed].tick <= now; ++replayed) {
            const FlipperChange& c = log[replayed];
            if (c.down) ctx.ops->playEffect(0);
            down[c.right ? 1 : 0] = c.down;
            change(c.right, c.down);
        }
    }

    void setSpeed(int a, int b, double speed) {
        if (!ctx.physics) return;
        ctx.physics->setMotorSpeed(joints[size_t(a)], float(speed));
        ctx.physics->setMotorSpeed(joints[size_t(b)], float(speed));
    }
    // The halves mirror each other, so flipping is negative on the left and positive on the right,
    // and lowering reverses both. The speed stays set after the joint reaches its limit, so the
    // motor goes on pressing and holds the flipper there until the next change.
    void flipLeft() { setSpeed(LOWER_LEFT, UPPER_LEFT, -app::appData().flipperFlipSpeed); }
    void lowerLeft() { setSpeed(LOWER_LEFT, UPPER_LEFT, app::appData().flipperLowerSpeed); }
    void flipRight() { setSpeed(LOWER_RIGHT, UPPER_RIGHT, app::appData().flipperFlipSpeed); }
    void lowerRight() { setSpeed(LOWER_RIGHT, UPPER_RIGHT, -app::appData().flipperLowerSpeed); }
};

Flippers::Flippers(PlayContext context) : s_(std::make_shared<State>()) {
    s_->ctx = context;
}

Flippers::~Flippers() = default;

std::vector<Pivot> Flippers::setUpBottomBallCatchers() {
    // Without ops the stage counts as 0, for which there are no positions, so the result is empty.
    const auto* at = pivotPositions(s_->ctx.ops ? s_->ctx.ops->stageNumber() : 0);
    if (!at || !s_->ctx.physics) return {};
    const app::AppData& a = app::appData();
    std::vector<Pivot> out;
    for (int i = 0; i < 4; ++i) {
        const float side = PIVOT_SIDE[i] * float(a.resolutionScale), h = side / 2;
        Vec2 c{float(a.xCo) + (*at)[size_t(i)].x, float(a.yCo) + (*at)[size_t(i)].y};
        Pivot p;
        p.object = newRect(s_->ctx.view, c.x, c.y, side, side);
        p.object->isVisible = false;
        // Half of the square, the right angle at the corner on the flipper's outer side.
        FixtureDef f;
        // Vertices are relative to the centre, with y growing downwards. For a side of 15, h is
        // 7.5 and the left triangle has its right angle at (-7.5, 7.5), the bottom left, so its
        // long side slopes down towards the middle of the table. The right one is its mirror
        // image.
        if (i == LOWER_LEFT || i == UPPER_LEFT)
            f.vertices = {{-h, -h}, {h, h}, {-h, h}};
        else
            f.vertices = {{h, -h}, {h, h}, {-h, h}};
        p.body =
            s_->ctx.physics->addBody(p.object, {.type = BodyType::Static, .fixtures = {f}, .tag = TAG_PIVOT})
                .id;
        out.push_back(p);
        s_->pivots[size_t(i)] = p; // so that clear() finds them even if no flipper is built
    }
    return out;
}

// The flipper is not stored in the state here: one fetched directly belongs to the caller, and
// clear() does not find it.
Flipper Flippers::getFlipper(const std::string& kind) {
    int i = 0;
    while (i < 4 && kind != KINDS[i])
        ++i;
    if (i == 4 || !s_->ctx.physics) return {};
    const FlipperPlacement& pl = flipperPlacement(i);
    const double scale = app::appData().resolutionScale;
    Flipper f;
    f.image = newImage(s_->ctx.view, std::string("assets/game/") + pl.name + ".png");
    f.image->setScale(float(scale), float(scale));
    // The shape is made with the same scale as the picture, so the outline fits what is seen.
    BodyDef def{
        .type = BodyType::Dynamic, .fixtures = objectShapes(pl.name, scale).get(pl.name), .tag = TAG_FLIPPER};
    f.body = s_->ctx.physics->addBody(f.image, def).id;
    return f;
}

bool Flippers::setUpFlippers(const std::vector<Pivot>& pivots) {
    State& s = *s_;
    if (s.built || !s.ctx.physics || pivots.size() != 4) return false;
    // All four pivots are checked before anything is made, so a refusal leaves no half-built set
    // behind.
    for (const Pivot& p : pivots)
        if (!p.object || !s.ctx.physics->alive(p.body)) return false;
    Physics& physics = *s.ctx.physics;
    for (int i = 0; i < 4; ++i) {
        const FlipperPlacement& pl = flipperPlacement(i);
        const Pivot& p = pivots[size_t(i)];
        Flipper f = getFlipper(KINDS[i]);
        const Vec2 at{p.object->x, p.object->y};
        // The body must be placed and turned before its joint is made, because the joint takes the
        // pose it finds as its zero. The offset is measured from the centre of the pivot, which is
        // also the point the flipper turns about.
        physics.setPosition(f.body, {at.x + pl.offset.x, at.y + pl.offset.y});
        physics.setRotation(f.body, pl.startRotation);
        physics.setBullet(f.body, false);
        // Limits count from the angle at creation: the flipper's start rotation.
        s.joints[size_t(i)] = physics
                                  .addPivotJoint(p.body, f.body, at,
                                                 {.enableMotor = true,
                                                  .motorSpeed = 0,
                                                  .maxMotorTorque = MAX_MOTOR_TORQUE,
                                                  .enableLimit = true,
                                                  .lowerAngle = pl.lower,
                                                  .upperAngle = pl.upper})
                                  .id;
        s.pivots[size_t(i)] = p;
        s.flippers[size_t(i)] = f;
    }
    for (const Pivot& p : s.pivots)
        s.ctx.view->insert(p.object);
    for (const Flipper& f : s.flippers)
        s.ctx.view->insert(f.image);
    std::weak_ptr<State> weak = s_;
    // The built flag lets this be registered only once per instance; a second hook is never added.
    physics.beforeStep([weak](uint64_t) {
        if (auto st = weak.lock()) st->beforeStep();
    });
    s.built = true;
    return true;
}

void Flippers::press(bool right, bool down) {
    s_->press(right, down);
}

void Flippers::startInputs(std::optional<std::vector<FlipperChange>> replay) {
    State& s = *s_;
    s.inputBase = s.ctx.physics ? s.ctx.physics->stepCount() : 0;
    s.down = {};
    s.replaying = replay.has_value();
    // In a replay the log holds the whole list from the start, and only replayed tells how far it
    // has got. An empty list is still a replay: live presses are ignored and nothing moves.
    s.log = replay ? std::move(*replay) : std::vector<FlipperChange>{};
    s.replayed = 0;
}

const std::vector<FlipperChange>& Flippers::inputs() const {
    return s_->log;
}

void Flippers::flipLeftFlipper() {
    s_->flipLeft();
}
void Flippers::lowerLeftFlipper() {
    s_->lowerLeft();
}
void Flippers::flipRightFlipper() {
    s_->flipRight();
}
void Flippers::lowerRightFlipper() {
    s_->lowerRight();
}

void Flippers::setUpFlipperButtons() {
    // A second call keeps the existing zones, so a touch is never reported twice.
    if (s_->right || s_->left) return;
    const app::AppData& a = app::appData();
    const float w = float(a.sWidth) / 2, h = float(a.sHeight);
    // The zones start a sixth of the screen below its top and reach past its bottom.
    const float top = float(a.yCo - a.sHeight / 3);
    std::weak_ptr<State> weak = s_;
    auto zone = [&](const char* id, float left, bool right) {
        ButtonOptions opt;
        opt.id = id;
        // A finger that slides off its half still lowers the pair when it lifts.
        opt.endOutside = true;
        opt.onEvent = [weak, right](const ButtonEvent& e) {
            auto s = weak.lock();
            if (!s) return;
            // Began presses, Ended and Cancelled let go, and other phases change nothing. Whether
            // the press counts is left to State::press.
            if (e.phase == Phase::Began) {
                s->press(right, true);
            } else if (e.phase == Phase::Ended || e.phase == Phase::Cancelled) {
                // A touch the system takes away is a finger that is no longer down.
                s->press(right, false);
            }
        };
        // The button is placed by its centre, hence the added halves of width and height.
        auto z = newTouchButton(s_->ctx.view, left + w / 2, top + h / 2, w, h, std::move(opt));
        s_->ctx.view->insert(z);
        return z;
    };
    s_->right = zone("button1", float(a.xCo), true);
    s_->left = zone("button2", 0, false);
}

const Flipper& Flippers::flipper(int index) const {
    // The mask keeps any index inside the four slots: 5 gives 1, and -1 gives 3.
    return s_->flippers[size_t(index & 3)];
}
JointId Flippers::joint(int index) const {
    return s_->joints[size_t(index & 3)];
}
const Pivot& Flippers::pivot(int index) const {
    return s_->pivots[size_t(index & 3)];
}
Handle<RectShape> Flippers::zone(bool right) const {
    return right ? s_->right : s_->left;
}

void Flippers::removePhysics() {
    State& s = *s_;
    if (!s.ctx.physics) return;
    // A joint ties a flipper to a pivot, so it goes before either body. The loops run over all
    // four slots even if only the pivots were built; the unused ones then pass default ids.
    for (JointId j : s.joints)
        s.ctx.physics->removeJoint(j);
    for (const Flipper& f : s.flippers)
        s.ctx.physics->removeBody(f.body);
    for (const Pivot& p : s.pivots)
        s.ctx.physics->removeBody(p.body);
}

void Flippers::clear() {
    // Bodies and joints leave the world before the pictures they were made from.
    removePhysics();
    for (const Flipper& f : s_->flippers)
        remove(f.image);
    for (const Pivot& p : s_->pivots)
        remove(p.object);
    remove(s_->right);
    remove(s_->left);
}

} // namespace play
