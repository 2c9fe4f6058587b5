#pragma once
// The pictures of each table object and where its lit picture sits. The stage places them; the art
// generator draws each lit picture so that its lit object falls exactly over the object's outline.
#include "platform/core/Display.h"

namespace play {

struct ObjectPictures {
    const char* name; // shape module and body
    const char* image;
    const char* onImage;
    platform::Vec2 onOffset; // content units from the object (the goal message: from the table's centre)
    const char* outImage;    // figures only
};

// clang-format off
inline constexpr ObjectPictures BUMPER_ONE_PICTURES{
    "bumperOne", "assets/game/bumperOne.png", "assets/game/bumperOn.png", {1, -10}, nullptr};
inline constexpr ObjectPictures BUMPER_TWO_PICTURES{
    "bumperTwo", "assets/game/bumperTwo.png", "assets/game/bumperTwoOn.png", {0, -10.8f}, nullptr};
inline constexpr ObjectPictures BUMPER_FOUR_PICTURES{
    "bumperFour", "assets/game/bumperFour.png", "assets/game/bumperFourOn.png", {0, 0},
    "assets/game/bumperFourOut.png"};
inline constexpr ObjectPictures BUMPER_THREE_PICTURES{
    "bumperThree", "assets/game/bumperThree.png", "assets/game/bumperThreeOn.png", {0, 0}, nullptr};
inline constexpr ObjectPictures PURPLE_BUMPER_PICTURES{
    "purpleBumper", "assets/game/purpleBumper.png", "assets/game/purpleBumperOn.png", {0, -19}, nullptr};
inline constexpr ObjectPictures HOLD_PICTURES{"hold", "assets/game/hold.png", "assets/game/hold.png", {0, 0}, nullptr};
inline constexpr ObjectPictures GOAL_PICTURES{
    "goal", "assets/game/goal.png", "assets/game/messagegoal.png", {0, -50}, nullptr};
// clang-format on

// The stages draw their pictures at twice the content size and scale them by one half
// (resolutionScale), so a content unit is two pixels of every table picture.
inline constexpr double PICTURE_PIXELS_PER_UNIT = 2;

} // namespace play
