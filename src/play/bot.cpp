#include "play/bot.h"

#include "play/shapes/shapes.h"

#include "app/appData.h"

#include <cmath>
#include <numbers>

namespace play {

using namespace platform;

namespace {

// How long a pair stays up after a swing, and how long it stays down before the next one, so that
// a ball resting on a raised flipper rolls back and is hit anew.
constexpr double HOLD_MS = 120;
constexpr double REST_MS = 120;
// A ball is worth a swing from a little way out along the flipper (right at the pivot the shot is
// weak, near the tip it rolls off before the flipper meets it), when it lies on the flipper or
// lands on it within LOOK_AHEAD_S. Measured over a few hundred stages of each table.
constexpr float FROM_LENGTH = 0.3f;
constexpr float FROM_LENGTH_UPPER = 0.35f;
constexpr float ON_FACE = 9; // ball centre at most this far above the flipper's upper face
constexpr float LOOK_AHEAD_S = 0.06f;
// A ball dropping into the gap between the lower tips is near both pairs: raised, the two tips
// close the gap and catch it. The gap's reach around the middle of the lower pivots.
constexpr float GAP_HALF_WIDTH = 11;
constexpr float GAP_FROM = -36, GAP_TO = 6; // above and below the pivots' height
constexpr float DEG = std::numbers::pi_v<float> / 180;

Vec2 rotate(Vec2 v, float degrees) {
    const float c = std::cos(degrees * DEG), s = std::sin(degrees * DEG);
    return {c * v.x - s * v.y, s * v.x + c * v.y};
}

} // namespace

struct Bot::State {
    // A flipper as the bot sees it, in the flipper's own frame (x along the picture, y down).
    struct Reach {
        bool known = false;
        Vec2 pivot;       // the pivot in the flipper's frame
        float toward = 1; // +1: the tip lies at larger x (left flippers)
        float length = 0; // pivot to tip
        float top = 0;    // height of the upper face above the pivot
    };

    Flippers* flippers;
    StageOps* ops;
    Physics* physics;
    bool on = true;
    std::array<Reach, 4> reach;
    std::array<bool, 2> down{}; // left, right
    std::array<double, 2> changed{-1e9, -1e9};

    void press(int side, bool d, double now) {
        if (down[size_t(side)] == d) return;
        down[size_t(side)] = d;
        changed[size_t(side)] = now;
        flippers->press(side == 1, d);
    }

    // Measured once from the shape data and where the flipper sits on its pivot.
    void learn(int i) {
        Reach& r = reach[size_t(i)];
        const Flipper& f = flippers->flipper(i);
        const Pivot& p = flippers->pivot(i);
        if (r.known || !f.image || !p.object) return;
        const Vec2 centre = physics->position(f.body);
        r.pivot = rotate({p.object->x - centre.x, p.object->y - centre.y}, -physics->rotation(f.body));
        r.toward = flipperPlacement(i).raiseSign < 0 ? 1.f : -1.f;
        const char* name = flipperPlacement(i).name;
        for (const FixtureDef& fx : objectShapes(name, app::appData().resolutionScale).get(name))
            for (Vec2 v : fx.vertices) {
                r.length = std::max(r.length, (v.x - r.pivot.x) * r.toward);
                r.top = std::max(r.top, r.pivot.y - v.y);
            }
        r.known = true;
    }

    // The ball lies on the outer part of the flipper, or lands there in a moment.
    bool worthASwing(int i, BodyId ball) {
        learn(i);
        const Reach& r = reach[size_t(i)];
        if (!r.known) return false;
        const Flipper& f = flippers->flipper(i);
        const float angle = physics->rotation(f.body);
        const Vec2 centre = physics->position(f.body), at = physics->position(ball);
        const Vec2 local = rotate({at.x - centre.x, at.y - centre.y}, -angle);
        const Vec2 v = rotate(physics->linearVelocity(ball), -angle);
        const float along = (local.x - r.pivot.x) * r.toward;
        const float above = (r.pivot.y - local.y) - r.top; // ball centre over the upper face
        const float from = (i >= UPPER_LEFT ? FROM_LENGTH_UPPER : FROM_LENGTH) * r.length;
        if (along < from || along > r.length + 2) return false;
        if (above >= -2 && above <= ON_FACE) return true;
        const float sinking = v.y; // towards the face, in the flipper's frame
        return above > ON_FACE && above < 40 && sinking > 0 && (above - 5) / sinking < LOOK_AHEAD_S;
    }

    bool fallingIntoTheGap(BodyId ball) const {
        const Pivot &l = flippers->pivot(LOWER_LEFT), &r = flippers->pivot(LOWER_RIGHT);
        if (!l.object || !r.object) return false;
        const Vec2 mid{(l.object->x + r.object->x) / 2, (l.object->y + r.object->y) / 2};
        const Vec2 p = physics->position(ball);
        return std::fabs(p.x - mid.x) < GAP_HALF_WIDTH && p.y > mid.y + GAP_FROM && p.y < mid.y + GAP_TO &&
               physics->linearVelocity(ball).y > 0;
    }

    void update(double now) {
        if (!on || !ops->playing()) {
            press(0, false, now);
            press(1, false, now);
            return;
        }
        std::array<bool, 2> wanted{};
        for (BodyId ball : ops->ballsInPlay()) {
            for (int i = 0; i < 4; ++i)
                if (worthASwing(i, ball)) wanted[size_t(i % 2)] = true;
            if (fallingIntoTheGap(ball)) wanted = {true, true};
        }
        for (int side = 0; side < 2; ++side) {
            const double since = now - changed[size_t(side)];
            if (down[size_t(side)]) {
                if (since >= HOLD_MS) press(side, false, now);
            } else if (wanted[size_t(side)] && since >= REST_MS) {
                press(side, true, now);
            }
        }
    }
};

Bot::Bot(Flippers& flippers, StageOps& ops, Physics& physics) : s_(std::make_shared<State>()) {
    s_->flippers = &flippers;
    s_->ops = &ops;
    s_->physics = &physics;
}

// It holds no touch of the runtime: the flippers it leaves up stay up, as a finger's would.
Bot::~Bot() = default;

void Bot::attach(Owner owner) {
    std::weak_ptr<State> weak = s_;
    Physics* physics = s_->physics;
    physics->every(Physics::STEP_SECONDS * 1000, std::move(owner), [weak, physics](int) {
        if (auto s = weak.lock()) s->update(double(physics->stepCount()) * Physics::STEP_SECONDS * 1000);
    });
}

void Bot::setEnabled(bool on) {
    s_->on = on;
    if (!on) {
        s_->press(0, false, 0);
        s_->press(1, false, 0);
    }
}

bool Bot::enabled() const {
    return s_->on;
}

void Bot::update(double nowMs) {
    s_->update(nowMs);
}

} // namespace play
