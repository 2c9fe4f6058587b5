#pragma once
// The two pairs of flippers, their pivots and joints, and the two touch zones that drive them.
// A flipper turns about its pivot on a joint whose motor is always on; a touch only changes the
// motor's speed and direction.
#include "play/StageOps.h"
#include "play/inputLog.h"
#include "play/shapes/flipperPlacement.h"

#include "platform/core/Widgets.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace play {

struct Pivot {
    platform::Handle<platform::RectShape> object; // invisible
    platform::BodyId body;
};

struct Flipper {
    platform::Handle<platform::Image> image;
    platform::BodyId body;
};

class Flippers {
  public:
    explicit Flippers(PlayContext context);
    ~Flippers();
    Flippers(const Flippers&) = delete;
    Flippers& operator=(const Flippers&) = delete;

    // The four pivot triangles of the stage: lower left, lower right, upper left, upper right.
    // Empty for a stage number other than 1 to 3.
    std::vector<Pivot> setUpBottomBallCatchers();
    // Builds the flippers on these pivots with their joints (motor on at speed 0) and inserts the
    // pivots, then the flippers, into the view. False, and nothing built, unless given four live
    // pivots, or when the flippers are built already.
    bool setUpFlippers(const std::vector<Pivot>& pivots);
    // "left", "right", "left2" or "right2": the picture with its dynamic body at the view's origin;
    // an empty flipper for any other kind.
    Flipper getFlipper(const std::string& kind);

    void flipLeftFlipper();   // left joints at -flipperFlipSpeed
    void lowerLeftFlipper();  // left joints at +flipperLowerSpeed
    void flipRightFlipper();  // right joints at +flipperFlipSpeed
    void lowerRightFlipper(); // right joints at -flipperLowerSpeed

    // The right ("button1") and left ("button2") zones, below the top sixth of the screen.
    void setUpFlipperButtons();

    // A half pressed or let go, by a finger on its zone, a key, a controller or the bot. Only
    // while playing: a press plays the flipper sound, and a change of the half reaches its motors
    // at once, between two steps of the world, recorded at the step of play it comes before.
    // Ignored while a replay drives the flippers.
    void press(bool right, bool down);
    // Play starts now: changes count their ticks from the world's steps taken so far, the log
    // starts empty, both halves up. Given a replay, only its changes move the flippers from now
    // on, each applied right before its step.
    void startInputs(std::optional<std::vector<FlipperChange>> replay = std::nullopt);
    // The changes recorded (or replayed) since startInputs.
    const std::vector<FlipperChange>& inputs() const;

    const Flipper& flipper(int index) const;
    platform::JointId joint(int index) const;
    const Pivot& pivot(int index) const;
    platform::Handle<platform::RectShape> zone(bool right) const;

    // Joints first, then the flipper and pivot bodies; pictures stay. Idempotent.
    void removePhysics();
    // Everything, touch zones included. Idempotent.
    void clear();

    struct State;

  private:
    std::shared_ptr<State> s_;
};

} // namespace play
