#include "play/shapes/shapes.h"
#include "play/shapes/tableWalls.h"

namespace play::pinball2 {

// Table 2: the posts and roofs of table 1, its first four pieces moved 4 pixels left and 5 down as
// the artwork has them, with the liners higher to suit its higher upper flippers. The ramp under
// new balls was measured with the bot, with a player who never flips and with players answering
// as people do (bench/table_bench), and checked on seeds it was not chosen on.
ShapeSet physicsData(double scale) {
    using tableWalls::innerPiece;
    const std::vector<FixtureRecord> roofs = {
        // The post beside each side lane rises into a roof over the top corner, whose lower face climbs
        // towards the goal: a ball rising beside the figures slides along it into the goal.
        innerPiece({-171, -245.5, -170, -264.5, -159, -255.5, -163, -230.5, -171, -228.5}),
        innerPiece({-170, -264.5, -173, -275, -152, -278, -159, -255.5}),
        innerPiece({-173, -275, -227, -295, -220, -311}),
        innerPiece({-220, -344.5, -56, -325, -56, -314, -164, -271, -173, -275, -220, -311}),
        innerPiece({171, -228.5, 163, -230.5, 159, -255.5, 170, -264.5, 171, -245.5}),
        innerPiece({159, -255.5, 152, -278, 173, -275, 170, -264.5}),
        innerPiece({220, -311, 227, -295, 173, -275}),
        innerPiece({220, -311, 173, -275, 164, -271, 56, -314, 56, -325, 220, -349.5}),
    };
    const std::vector<FixtureRecord> liners = {
        // Liners on the side walls lean out towards their top: a shot from the far flipper keeps its
        // speed up the lane instead of dying against the wall.
        innerPiece({-212, -160, -256.2, -160, -235.1, -248, -226.9, -224}),
        innerPiece({-212, -160, -212, -148, -259.6, -146, -256.2, -160}),
        innerPiece({226.9, -224, 235.1, -248, 256.2, -160, 212, -160}),
        innerPiece({256.2, -160, 259.6, -146, 212, -148, 212, -160}),
        // From the foot of each liner down onto the back of an upper flipper, ending straight above where
        // its upper face starts to fall.
        innerPiece({-212, -160, -160, -100, -197.2, -71.8, -212, -141.7}),
        innerPiece({-197.2, -71.8, -174.7, -96.4, -160, -100}),
        innerPiece({-174.7, -96.4, -184.4, -84.9, -197.2, -71.8}),
        innerPiece({-184.4, -84.9, -185.2, -69.8, -197.2, -71.8}),
        innerPiece({212, -142.8, 192.4, -80.5, 158.6, -105, 212, -160}),
        innerPiece({158.6, -105, 171.3, -101.8, 192.4, -80.5}),
        innerPiece({192.4, -80.5, 179.7, -91.7, 171.3, -101.8}),
        innerPiece({192.4, -80.5, 180.4, -78.5, 179.7, -91.7}),
    };
    const std::vector<FixtureRecord> underNewBalls = {
        // A ramp under most of where a new ball appears, falling to the right: dropped there, a ball
        // fell through a bumperThree onto the lower flippers and scored about as much left alone
        // as played. Now it rolls down onto the upper-right flipper, whose shot goes through the
        // figures for the goal; left alone it rolls off that flipper's tip through the purpleBumper
        // only, clear of the bumperThrees.
        innerPiece({-26.3, -168.5, 56.4, -114.5, 52, -107.8, -30.7, -161.8}),
    };
    return makeShapeSet(tableWalls::table({roofs, tableWalls::lowerInlanes(), liners, underNewBalls}), scale);
}

} // namespace play::pinball2
