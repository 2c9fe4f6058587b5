#include "play/shapes/shapes.h"
#include "play/shapes/tableWalls.h"

namespace play::pinball1 {

// Table 1. Inner pieces in stored pixels of the table picture, after the five outer walls.
// Liners on the side walls send a shot from the far lower flipper up the side; roofs over the top
// corners lead a ball rising beside the figures into the goal; what comes back down a side is led
// onto an upper flipper, whose shot goes for the figures in front of the goal. Measured with the
// bot, with a player who never flips and with one who answers as a person does
// (bench/table_bench), and checked on seeds they were not chosen on.
ShapeSet physicsData(double scale) {
    using tableWalls::innerPiece;
    const std::vector<FixtureRecord> roofs = {
        // The post beside each side lane rises into a roof over the top corner, whose lower face climbs
        // towards the goal: a ball rising beside the figures slides along it into the goal.
        innerPiece({-167, -250.5, -166, -269.5, -155, -260.5, -159, -235.5, -167, -233.5}),
        innerPiece({-166, -269.5, -169, -280, -148, -283, -155, -260.5}),
        innerPiece({-169, -280, -223, -300, -216, -316}),
        innerPiece({-216, -349.5, -52, -330, -52, -319, -160, -276, -169, -280, -216, -316}),
        innerPiece({167, -233.5, 159, -235.5, 155, -260.5, 166, -269.5, 167, -250.5}),
        innerPiece({155, -260.5, 148, -283, 169, -280, 166, -269.5}),
        innerPiece({216, -316, 223, -300, 169, -280}),
        innerPiece({216, -316, 169, -280, 160, -276, 52, -319, 52, -330, 216, -349.5}),
        // Over the face of each upper bumperOne, under its post: no ball can wedge between the two.
        innerPiece({-167, -233.5, -165, -209, -191, -223}),
        innerPiece({167, -233.5, 191, -223, 169, -208}),
    };
    const std::vector<FixtureRecord> liners = {
        // Liners on the side walls lean out towards their top: a shot from the far flipper keeps its
        // speed up the lane instead of dying against the wall.
        innerPiece({-208, -100, -270.6, -100, -248.1, -194, -228.8, -170}),
        innerPiece({-208, -100, -208, -88, -274, -86, -270.6, -100}),
        innerPiece({228.8, -170, 248.1, -194, 270.6, -100, 208, -100}),
        innerPiece({270.6, -100, 274, -86, 208, -88, 208, -100}),
        // From the foot of each liner down onto the back of an upper flipper, ending straight above where
        // its upper face starts to fall.
        innerPiece({-208, -100, -150, -44, -187.2, -15.8, -208, -83.3}),
        innerPiece({-187.2, -15.8, -164.7, -40.4, -150, -44}),
        innerPiece({-164.7, -40.4, -174.4, -28.9, -187.2, -15.8}),
        innerPiece({-174.4, -28.9, -175.2, -13.8, -187.2, -15.8}),
        innerPiece({208, -83.4, 184.4, -20.5, 150.6, -45, 208, -100}),
        innerPiece({150.6, -45, 163.3, -41.8, 184.4, -20.5}),
        innerPiece({184.4, -20.5, 171.7, -31.7, 163.3, -41.8}),
        innerPiece({184.4, -20.5, 172.4, -18.5, 171.7, -31.7}),
    };
    const std::vector<FixtureRecord> underNewBalls = {
        // A ridge under the left half of where a new ball appears: dropped there, a ball fell
        // straight onto the tip of the lower-left flipper, too fast for a person to answer; now it
        // rolls off the ridge to one side first. It lies low enough that no new ball starts
        // touching it.
        innerPiece({-87, -153.2, -125, -170.6, -67, -191.8, -29, -174.4}),
        // A roof over the centre bumperOne, falling to the right: a ball dropped just right of the
        // bumper fell past it onto the tip of the lower-right flipper, as fast; now it rolls off
        // onto the flipper's middle. Shots from below that meet it reach the goal more often.
        innerPiece({-9.5, -109, 37, -83.5, 37, -75.5, -9.5, -101}),
    };
    // Steeper than the other tables' inlanes: a ball comes down them faster, which with a person's
    // reaction times, on its own, cleared a third more stages in the table bench. The left one
    // leaves its wall lower than the right, so that a ball rolling down it passes clear of the hold.
    const tableWalls::InlaneTops inlaneTops{-307.8, 55, 295.5, 9};
    return makeShapeSet(
        tableWalls::table({roofs, tableWalls::lowerInlanes(inlaneTops), liners, underNewBalls}), scale);
}

} // namespace play::pinball1
