/*
 * Hands the club choice to the scene builder, with no other options set.
 */
#include "member/team.h"

#include "member/TeamContent.h"

namespace member::team {

platform::SceneHandlers handlers() {
    return app::screen::scene({.content = TeamContent::create});
}

} // namespace member::team
