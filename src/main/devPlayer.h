#pragma once
// The development player. Until the member screens exist, a stage can only be reached with `open`,
// and the campaign server hands play tickets to registered members with a club only; this registers
// the player and picks the first club straight through the protocol, as those screens will.
#include <functional>
#include <string>

namespace tidewell {

struct DevPlayer {
    bool ok = false;
    std::string teamId, teamName;
    std::string playsLeft; // as the campaign server counts them
    std::string error;     // why not, when !ok
};

// waitABit lets the game run a little (a frame, or one poll of the network) while answers come;
// it is called until each answer is in, at most a few thousand times.
DevPlayer joinAsDevPlayer(const std::function<void()>& waitABit);

} // namespace tidewell
