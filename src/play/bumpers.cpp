/*
 * Builds the objects of a stage that answer the ball and decides what each hit does. One table
 * gives the kinds and offsets of every stage, another the pictures and score category of every
 * kind; initCollisionObjects turns them into pictures and bodies, with a listener on each body
 * that knows its object by index. A hit goes through onCollision to the handler of its kind, which
 * lights the object, reports to the stage through ops and usually sets a timer that ends the
 * light. Picture visibility is the only record of an object's state, so changing what is shown
 * also changes which hits count.
 */
#include "play/bumpers.h"

#include "play/gameData.h"
#include "play/shapes/objectPictures.h"
#include "play/shapes/shapes.h"

#include "app/appData.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"

namespace play {

using namespace platform;

namespace {

struct KindSpec {
    ObjectKind kind;
    const ObjectPictures& pictures;
    int category; // 0: the hold, which scores nothing
};

const KindSpec KINDS[] = {
    {ObjectKind::BumperOne, BUMPER_ONE_PICTURES, BUMPER},
    {ObjectKind::BumperTwo, BUMPER_TWO_PICTURES, PERGREEN},
    {ObjectKind::BumperFour, BUMPER_FOUR_PICTURES, BONUSHUMAN},
    {ObjectKind::BumperThree, BUMPER_THREE_PICTURES, BONUSTOP},
    {ObjectKind::PurpleBumper, PURPLE_BUMPER_PICTURES, BONUSBIG},
    {ObjectKind::Hold, HOLD_PICTURES, 0},
    {ObjectKind::Goal, GOAL_PICTURES, GOAL},
};

const KindSpec& spec(ObjectKind kind) {
    // Every kind has a row, so the first row is returned only for a value outside the enum; that
    // keeps the reference valid in any case.
    for (const KindSpec& k : KINDS)
        if (k.kind == kind) return k;
    return KINDS[0];
}

using K = ObjectKind;
using Layout = std::vector<std::pair<ObjectKind, Vec2>>;

// clang-format off
const Layout LAYOUTS[3] = {
    {{K::BumperOne, {0, -40}},     {K::BumperOne, {-95, -110}},   {K::BumperOne, {95, -110}},
     {K::BumperTwo, {45, 44}},     {K::BumperFour, {25, -140}},   {K::BumperFour, {10, -140}},
     {K::BumperFour, {-10, -140}}, {K::BumperFour, {-25, -140}},  {K::BumperThree, {-50, -133}},
     {K::BumperThree, {50, -133}}, {K::PurpleBumper, {0, 5}},     {K::Hold, {-114, 27}},
     {K::Goal, {0, -168}}},
    {{K::BumperOne, {0, -40}},     {K::BumperOne, {-50, 60}},     {K::BumperOne, {42, 60}},
     {K::BumperTwo, {-23, -128}},  {K::BumperFour, {65, -125}},   {K::BumperFour, {15, -140}},
     {K::BumperFour, {-3, -140}},  {K::BumperFour, {-65, -125}},  {K::BumperThree, {-60, 6}},
     {K::BumperThree, {68, -2}},   {K::PurpleBumper, {-2, 18}},   {K::Hold, {130, 68}},
     {K::Goal, {0, -168}}},
    {{K::BumperOne, {0, -60}},     {K::BumperOne, {-20, -38}},    {K::BumperOne, {20, -38}},
     {K::BumperTwo, {0, -142}},    {K::BumperFour, {25, -140}},   {K::BumperFour, {10, -140}},
     {K::BumperFour, {-10, -140}}, {K::BumperFour, {-25, -140}},  {K::BumperThree, {-66, -7}},
     {K::BumperThree, {63, -2}},   {K::PurpleBumper, {0, 23}},    {K::Hold, {122, 18}},
     {K::Goal, {0, -168}}},
};
// clang-format on

bool shown(const Handle<Image>& img) {
    // An empty handle counts as hidden, and show() skips it, so callers need no check for an
    // object without an out picture.
    return img && img->isVisible;
}
void show(const Handle<Image>& img, bool on) {
    if (img) img->isVisible = on;
}

} // namespace

const char* kindName(ObjectKind kind) {
    return spec(kind).pictures.name;
}

std::vector<std::pair<ObjectKind, Vec2>> objectPositions(int stageNumber) {
    // Stage 1 reads LAYOUTS[0]; stages 0 and 4 give an empty list instead of an index outside the
    // array.
    return stageNumber >= 1 && stageNumber <= 3 ? LAYOUTS[stageNumber - 1] : Layout{};
}

struct CollisionObjects::State : std::enable_shared_from_this<State> {
    PlayContext ctx;
    std::vector<TableObject> objects;
    Handle<Image> goalMessage;
    bool built = false;

    // Needs no check: without ops the stage number is taken as 0, nothing is built, and so no
    // handler ever runs.
    StageOps& ops() { return *ctx.ops; }

    // Every scoring hit does all of its bookkeeping at once: count, stamp, score, sound.
    void score(const KindSpec& k) {
        gameData().recordHit(k.category, ops().timeLeft());
        // The same number goes to the score and to playEffect. The hold has no points and passes
        // -1 there instead.
        const int points = categoryPoints(k.category);
        ops().addScore(points);
        ops().playEffect(points);
    }

    // The callback gets the state and an index, not the object itself, and both are checked when
    // the timer fires. fn is a plain function pointer, so the lambdas passed here cannot capture
    // anything.
    void after(double ms, const TableObject& o, void (*fn)(State&, size_t), size_t index) {
        std::weak_ptr<State> weak = weak_from_this();
        // On the world's steps: how long a light stays on decides which hits count.
        ctx.physics->after(ms, Owner::of(o.image), [weak, fn, index] {
            if (auto s = weak.lock(); s && index < s->objects.size()) fn(*s, index);
        });
    }

    void onCollision(size_t index, const CollisionEvent& e) {
        // The index check also covers the build, where the listener is registered just before its
        // object enters the list.
        if (e.otherTag != TAG_BALL || index >= objects.size()) return;
        TableObject& o = objects[index];
        switch (o.kind) {
        case K::BumperFour:
            return figure(index, o);
        case K::Goal:
            return goal(o, e.other);
        case K::Hold:
            return hold(o, e.other);
        default:
            // BumperOne, BumperTwo, BumperThree and PurpleBumper behave alike and differ only in
            // their row of KINDS.
            return bumper(index, o);
        }
    }

    void bumper(size_t index, TableObject& o) {
        // A ball that rattles against the bumper scores once per light: after a hit at 0 ms, one
        // at 300 ms is ignored, and one after the timer at 600 ms counts again.
        if (shown(o.onImg)) return;
        score(spec(o.kind));
        show(o.image, false);
        show(o.onImg, true);
        after(
            LIT_MS, o,
            [](State& s, size_t i) {
                show(s.objects[i].onImg, false);
                show(s.objects[i].image, true);
            },
            index);
    }

    // A figure is standing, lit or out, shown by image, onImg and outImg in turn. The timer leads
    // from lit to out; only resetBonusHumans leads back to standing.
    void figure(size_t index, TableObject& o) {
        // Out of play until the next goal: a figure scores at most once between goals.
        if (shown(o.onImg) || shown(o.outImg)) return;
        score(spec(o.kind));
        // Only the height changes, so the ball meets nothing where the figure stood while its lit
        // and out pictures are shown there.
        ctx.physics->setPosition(o.body, {o.buildPosition.x, OUT_OF_PLAY_Y});
        show(o.image, false);
        show(o.onImg, true);
        show(o.outImg, false);
        after(
            LIT_MS, o,
            [](State& s, size_t i) {
                TableObject& f = s.objects[i];
                // Example: a goal at 0 ms sets its timer for 1200 ms and a figure is hit at 900
                // ms. The goal's timer stands the figure up at 1200 ms; at 1500 ms the figure's
                // own timer must then do nothing, or a figure in play would look knocked out.
                if (shown(f.image)) return; // stood up again by a goal meanwhile
                show(f.onImg, false);
                show(f.outImg, true);
            },
            index);
    }

    void goal(TableObject& o, BodyId ball) {
        if (shown(o.onImg)) return;
        score(spec(o.kind));
        show(o.image, false);
        show(o.onImg, true);
        // The result is not read: unlike the hold, a goal brings a new ball whether or not others
        // are still in play.
        ops().releaseBall(ball);
        // From stage 2 on a goal clears the table: the others leave too, and count as no drop.
        if (ops().stageNumber() >= 2)
            for (BodyId other : ops().ballsInPlay())
                ops().releaseBall(other);
        // Works only because o is a reference into objects; a copy of the object would give a
        // meaningless index.
        const size_t index = size_t(&o - objects.data());
        after(
            GOAL_MS, o,
            [](State& s, size_t i) {
                // The new ball and the standing figures come together when the message goes, 1200
                // ms after the hit, not at the hit itself.
                s.ops().spawnBall();
                show(s.objects[i].onImg, false);
                show(s.objects[i].image, true);
                s.resetBonusHumans();
            },
            index);
    }

    void hold(TableObject& o, BodyId ball) {
        if (shown(o.onImg)) return;
        show(o.image, false);
        // Being caught here counts as a drop, while balls released by a goal never reach
        // recordDrop.
        ops().recordDrop();
        show(o.onImg, true);
        ops().playEffect(-1);
        // With another ball still in play the hold stays shut for the rest of the stage: only its
        // own timer opens it again.
        if (!ops().releaseBall(ball)) return;
        const size_t index = size_t(&o - objects.data());
        after(
            HOLD_MS, o,
            [](State& s, size_t i) {
                s.ops().spawnBall();
                show(s.objects[i].onImg, false);
                show(s.objects[i].image, true);
            },
            index);
    }

    // Does not look at the state a figure is in, so it may run at any time, even while a light
    // timer is pending; that timer recognises the reset by the visible image.
    void resetBonusHumans() {
        for (TableObject& o : objects) {
            if (o.kind != K::BumperFour) continue;
            ctx.physics->setPosition(o.body, o.buildPosition);
            show(o.image, true);
            show(o.onImg, false);
            show(o.outImg, false);
        }
    }
};

CollisionObjects::CollisionObjects(PlayContext context) : s_(std::make_shared<State>()) {
    // The state must be owned by a shared_ptr, since after() calls weak_from_this() to guard its
    // timers.
    s_->ctx = context;
}

CollisionObjects::~CollisionObjects() = default;

bool CollisionObjects::initCollisionObjects() {
    State& s = *s_;
    const int stage = s.ctx.ops ? s.ctx.ops->stageNumber() : 0;
    if (s.built || !s.ctx.physics || stage < 1 || stage > 3) return false;
    const app::AppData& a = app::appData();
    const float scale = float(a.resolutionScale);
    const Vec2 centre{float(a.xCo), float(a.yCo)};
    auto picture = [&](const char* path, Vec2 at) {
        Handle<Image> img = newImage(s.ctx.view, path);
        img->setScale(scale, scale);
        img->setPosition(at.x, at.y);
        img->isVisible = false;
        return img;
    };
    // Listeners hold the state weakly, so one that outlives this object finds nothing to lock and
    // does nothing.
    std::weak_ptr<State> weak = s_;
    for (const auto& [kind, offset] : objectPositions(stage)) {
        const ObjectPictures& k = spec(kind).pictures;
        // Positional: the empty braces are image, onImg, outImg and body, so a new field in
        // TableObject must be matched here. An offset of {0, -40} from a centre of (160, 240)
        // gives (160, 200).
        TableObject o{kind, {}, {}, {}, {}, {centre.x + offset.x, centre.y + offset.y}};
        const Vec2 at = o.buildPosition;
        o.image = newImage(s.ctx.view, k.image);
        o.image->setScale(scale, scale);
        o.image->setPosition(at.x, at.y);
        BodyDef def{.type = BodyType::Kinematic,
                    .fixtures = objectShapes(k.name, a.resolutionScale).get(k.name),
                    .tag = TAG_OBJECT};
        o.body = s.ctx.physics->addBody(o.image, def).id;
        // The goal's message is placed from the centre of the table, so the goal's own offset of
        // -168 does not move it; other lit pictures are placed from their object.
        const Vec2 lit = kind == K::Goal ? Vec2{centre.x + k.onOffset.x, centre.y + k.onOffset.y}
                                         : Vec2{at.x + k.onOffset.x, at.y + k.onOffset.y};
        o.onImg = picture(k.onImage, lit);
        if (k.outImage) o.outImg = picture(k.outImage, at);
        // Taken before push_back, so it is the slot the object is about to get. An index stays
        // right when the vector grows and moves its elements, where a pointer would not.
        const size_t index = s.objects.size();
        s.ctx.physics->onCollision(o.body, [weak, index](const CollisionEvent& e) {
            if (auto st = weak.lock()) st->onCollision(index, e);
        });
        // Each object lies directly above its own out and lit pictures.
        if (o.outImg) s.ctx.view->insert(o.outImg);
        s.ctx.view->insert(o.onImg);
        s.ctx.view->insert(o.image);
        if (kind == K::Goal) s.goalMessage = o.onImg;
        s.objects.push_back(o);
    }
    // clear() leaves this set, so one instance builds at most one stage.
    s.built = true;
    return true;
}

void CollisionObjects::resetBonusHumans() {
    s_->resetBonusHumans();
}

const std::vector<TableObject>& CollisionObjects::objects() const {
    return s_->objects;
}

Handle<Image> CollisionObjects::goalMessage() const {
    return s_->goalMessage;
}

void CollisionObjects::removePhysics() {
    if (!s_->ctx.physics) return;
    // The list keeps its entries, so a repeated call passes the same ids to removeBody again.
    for (const TableObject& o : s_->objects)
        s_->ctx.physics->removeBody(o.body);
}

void CollisionObjects::clear() {
    // Bodies go first, so no body is left to report a hit on an object whose pictures are being
    // removed.
    removePhysics();
    // Removing the pictures also ends their light timers, which they own.
    for (const TableObject& o : s_->objects) {
        remove(o.image);
        remove(o.onImg);
        remove(o.outImg);
    }
}

} // namespace play
