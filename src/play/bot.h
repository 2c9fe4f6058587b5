#pragma once
// A player that needs no hands: it raises a pair of flippers when a ball comes near them and lets
// go shortly after, pressing the halves as a finger on their zones would (so it plays only while
// the stage does). It looks after every step of the world, so it plays the same at any frame rate.
// The driver switches it on and off; demos and the table's own checks use it.
#include "play/flippers.h"

#include "platform/core/Runtime.h"

#include <array>
#include <memory>

namespace play {

class Bot {
  public:
    // Watches the balls of ops on the flippers' world. The flippers' zones must exist.
    Bot(Flippers& flippers, StageOps& ops, platform::Physics& physics);
    ~Bot();
    Bot(const Bot&) = delete;
    Bot& operator=(const Bot&) = delete;

    // Looks after every step of the world, for as long as owner lives.
    void attach(platform::Owner owner);
    // Off lifts any finger it holds down.
    void setEnabled(bool on);
    bool enabled() const;
    // One look at the table at time nowMs (ms of simulated time).
    void update(double nowMs);

    struct State;

  private:
    std::shared_ptr<State> s_;
};

} // namespace play
