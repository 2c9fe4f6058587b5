#pragma once
// The table body of a stage: its picture, which is also the static body carrying every wall and
// guide of the field.
#include "play/StageOps.h"

namespace play {

// 12 m/s² down the screen, in the physics layer's content units.
inline constexpr platform::Vec2 TABLE_GRAVITY{0, 12 * platform::Physics::UNITS_PER_METER};

// Where a new ball appears: NEW_BALL_RISE above the table's centre, up to NEW_BALL_SPREAD to either
// side, at rest.
inline constexpr int NEW_BALL_RISE = 100, NEW_BALL_SPREAD = 30;

// The world as every stage leaves it while it builds: paused, with the table's gravity, and
// flippers and table never in contact.
void setUpWorld(platform::Physics& physics);

class Table {
  public:
    explicit Table(PlayContext context) : ctx_(context) {}

    // Inserts the table picture of the stage into the view, centred on (xCo, yCo), with its static
    // body. False, and nothing built, for a stage number other than 1 to 3 or a second call.
    bool setUpTable();

    platform::Handle<platform::Image> image() const { return image_; }
    platform::BodyId body() const { return body_; }
    // The body goes; the picture stays (physics teardown). Idempotent.
    void removePhysics();
    // Picture and body go. Idempotent.
    void clear();

  private:
    PlayContext ctx_;
    platform::Handle<platform::Image> image_;
    platform::BodyId body_;
};

} // namespace play
