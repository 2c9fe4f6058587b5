#pragma once
// What the table objects need of the stage that holds them. The stage scene implements it; the
// tests give a stand-in. All calls come on the event thread, collision handlers included.
#include "platform/core/Display.h"
#include "platform/physics/Physics.h"

#include <vector>

namespace play {

// The kinds of body, as tags of the physics layer. Table objects react to balls only.
enum BodyTag { TAG_BALL = 1, TAG_TABLE, TAG_DRAIN, TAG_PIVOT, TAG_FLIPPER, TAG_OBJECT };

class StageOps {
  public:
    virtual ~StageOps() = default;
    virtual int stageNumber() const = 0; // 1, 2 or 3
    virtual bool playing() const = 0;
    virtual int timeLeft() const = 0;
    virtual void addScore(int points) = 0;
    // COUNTDROP up by one and timeLeft onto ARRAYTIMEDROP.
    virtual void recordDrop() = 0;
    // The stage's ball set, only while playing.
    virtual void spawnBall() = 0;
    // Takes the ball out of play; true when no ball is left in play.
    virtual bool releaseBall(platform::BodyId ball) = 0;
    virtual std::vector<platform::BodyId> ballsInPlay() const = 0;
    // A sound effect by its code: 0 flipper, a score value, -1 drop.
    virtual void playEffect(int code) = 0;
};

// Where the table objects live: the stage's world and view, and the stage itself. The world and
// the stage outlive the objects built into them.
struct PlayContext {
    platform::Physics* physics = nullptr;
    platform::Handle<platform::Group> view;
    StageOps* ops = nullptr;
};

} // namespace play
