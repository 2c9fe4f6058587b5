#include "play/table.h"

#include "play/shapes/shapes.h"

#include "app/appData.h"

#include "platform/core/Objects.h"

namespace play {

using namespace platform;

void setUpWorld(Physics& physics) {
    physics.pause();
    physics.setGravity(TABLE_GRAVITY);
    // The guides hug the flippers' sweeps, so their boxes overlap all the time, yet the joint
    // limits keep every flipper off them: some 80 idle pairs a step, each with a time-of-impact
    // query, most of what the step cost. The shape data's filters stay as they are (everything
    // collides); the pairs are left out here, in the world's own filter.
    physics.excludeContacts(TAG_FLIPPER, TAG_TABLE);
}

bool Table::setUpTable() {
    const int stage = ctx_.ops ? ctx_.ops->stageNumber() : 0;
    if (stage < 1 || stage > 3 || image_ || !ctx_.physics) return false;
    const app::AppData& a = app::appData();
    const float scale = float(a.resolutionScale);
    image_ = newImage(ctx_.view, "assets/game/background" + std::to_string(stage) + ".png");
    image_->setScale(scale, scale);
    image_->setPosition(float(a.xCo), float(a.yCo));
    ctx_.view->insert(image_);
    BodyDef def{.type = BodyType::Static,
                .fixtures = tableShapes(stage, a.resolutionScale).get("pinballMachinePhysics"),
                .tag = TAG_TABLE};
    body_ = ctx_.physics->addBody(image_, def).id;
    return true;
}

void Table::removePhysics() {
    if (ctx_.physics) ctx_.physics->removeBody(body_);
    body_ = {};
}

void Table::clear() {
    removePhysics();
    remove(image_);
    image_ = {};
}

} // namespace play
