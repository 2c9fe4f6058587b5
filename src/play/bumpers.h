#pragma once
// The thirteen objects of a table that react to the ball: three bumperOnes, a bumperTwo, four
// bumperFour figures, two bumperThrees, the purpleBumper, the hold and the goal. Each is a picture
// with a kinematic body and a lit picture that is also its busy flag: while it shows, the object
// ignores the ball.
#include "play/StageOps.h"

#include <memory>
#include <string>
#include <vector>

namespace play {

enum class ObjectKind { BumperOne, BumperTwo, BumperFour, BumperThree, PurpleBumper, Hold, Goal };

struct TableObject {
    ObjectKind kind;
    platform::Handle<platform::Image> image;
    platform::Handle<platform::Image> onImg;
    platform::Handle<platform::Image> outImg; // figures only
    platform::BodyId body;
    platform::Vec2 buildPosition; // content units
};

// How long an object stays lit after a hit, ms.
inline constexpr double LIT_MS = 600;
inline constexpr double GOAL_MS = 1200;
inline constexpr double HOLD_MS = 1000;
// Where a knocked figure waits for the next goal: below the screen and the drain.
inline constexpr float OUT_OF_PLAY_Y = 1000;

// The shape module (and picture) of a kind: "bumperOne", ...
const char* kindName(ObjectKind kind);
// Centres of a stage's objects in build order, as offsets from (xCo, yCo); empty for a bad stage.
std::vector<std::pair<ObjectKind, platform::Vec2>> objectPositions(int stageNumber);

class CollisionObjects {
  public:
    explicit CollisionObjects(PlayContext context);
    ~CollisionObjects();
    CollisionObjects(const CollisionObjects&) = delete;
    CollisionObjects& operator=(const CollisionObjects&) = delete;

    // Builds the stage's objects in order (bumperOne 1 to 3, bumperTwo, bumperFour 1 to 4,
    // bumperThree 1 and 2, purpleBumper, hold, goal), each above its own out and lit pictures, the
    // goal message last. False, and nothing built, for a bad stage or a second call.
    bool initCollisionObjects();
    // Every figure back at its build position, standing, its lit and out pictures hidden.
    void resetBonusHumans();

    const std::vector<TableObject>& objects() const;
    platform::Handle<platform::Image> goalMessage() const;

    // Bodies go, pictures stay. Idempotent.
    void removePhysics();
    // Pictures and bodies go; pending light timers then never fire. Idempotent.
    void clear();

    struct State;

  private:
    std::shared_ptr<State> s_;
};

} // namespace play
