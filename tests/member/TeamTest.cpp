// Club selection: arrows that do not wrap, appData following the shown club, Next.
#include "member/MemberFixture.h"

#include "member/TeamContent.h"

using namespace platform;
using testing_support::MemberScreens;
namespace content = member::TeamContent;

namespace {

// Exercises the arrow logic without a screen. Indexes start at 1, and each arrow is offered only
// when there is a club on its side, so a single club has neither.
TEST(TeamArrows, TheListDoesNotWrap) {
    struct Case {
        const char* name;
        int count;
        std::vector<int> presses; // +1 right, -1 left
        content::Shown end;
    } cases[] = {
        {"three clubs at the start", 3, {}, {1, false, true}},
        {"two rights", 3, {+1, +1}, {3, true, false}},
        {"two rights and back", 3, {+1, +1, -1}, {2, true, true}},
        {"left at the first", 3, {-1}, {1, false, true}},
        {"right past the last", 3, {+1, +1, +1}, {3, true, false}},
        {"one club", 1, {}, {1, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        content::Shown s = content::first(c.count);
        // Each press starts from the index the last one gave, and both arrow flags are worked out
        // anew. With three clubs, +1 three times goes 1, 2, 3, 3: the last press changes nothing
        // and the right arrow stays off.
        for (int p : c.presses)
            s = content::step(s.index, p, c.count);
        EXPECT_EQ(s.index, c.end.index);
        EXPECT_EQ(s.left, c.end.left);
        EXPECT_EQ(s.right, c.end.right);
    }
}

class Team : public MemberScreens {
  protected:
    bool shown(const char* id) { return bool(findShown(id)); }
};

TEST_F(Team, ArrowsWalkTheClubsAndNextSendsTheShownOne) {
    open();
    // The list is untidy on purpose: "junk" is not an object and has to be skipped, so two presses
    // reach the club with id 3. The second rank is a number where the others are strings, and must
    // still be read as "2".
    server->script(
        "listteam.php",
        {200, R"({"status":"true","teams":[{"id_team":"1","name_team":"Chao Phraya","rank_team":"4"},
                             {"id_team":"2","name_team":"ล้านนา","rank_team":2},"junk",
                             {"id_team":"3","name_team":"Korat","rank_team":"1"}]})"});
    server->script("selectteam.php", {200, R"({"status":"false"})"}); // refused: the run still starts
    go("team");
    run(200);
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(shown("btn_backTeam"));
    EXPECT_TRUE(shown("btn_nextTeam"));
    EXPECT_EQ(app::appData().teamName, "Chao Phraya");
    ASSERT_TRUE(tap("btn_nextTeam"));
    // Checked before any time runs: appData has to follow the arrow within the tap itself, not
    // after the move has finished on screen.
    EXPECT_EQ(app::appData().teamName, "ล้านนา");
    EXPECT_EQ(app::appData().teamRank, "2");
    run(200);
    ASSERT_TRUE(tap("btn_nextTeam"));
    EXPECT_TRUE(shown("btn_backTeam"));
    EXPECT_FALSE(shown("btn_nextTeam"));
    EXPECT_EQ(app::appData().teamId, "3");
    run(200);
    ASSERT_TRUE(tap("btn_next"));
    run(80); // Next waits 99 ms before it asks
    EXPECT_TRUE(server->bodies("selectteam.php").empty());
    // Together with the 80 ms above this passes the 99 ms delay and leaves time for the answer and
    // the change of scene.
    run(300);
    ASSERT_EQ(server->bodies("selectteam.php").size(), 1u);
    EXPECT_EQ(server->bodies("selectteam.php")[0], "fbid=&id_team=3&device=11");
    EXPECT_EQ(rt().scenes().current(), "game");
}

// Only an accepted list with a club in it gives Next something to send. The refused case does
// carry a club, to show that "status" is judged before "teams" is used.
TEST_F(Team, OneClubIsConfirmedAndNoClubsLeaveNextIdle) {
    struct Case {
        const char* name;
        std::string list;
        const char* teamName; // nullptr: the one held before
        bool sends;
    } cases[] = {
        {"one club", R"({"status":"true","teams":[{"id_team":"7","name_team":"Isan","rank_team":"1"}]})",
         "Isan", true},
        {"none", R"({"status":"true","teams":[]})", nullptr, false},
        {"refused", R"({"status":"false","teams":[{"id_team":"7","name_team":"Isan"}]})", nullptr, false},
        {"not JSON", "<html></html>", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        server->script("listteam.php", {200, c.list});
        server->script("selectteam.php", {200, R"({"status":"true"})"});
        // Read after open() and before the scene loads its list, so it is the name that must
        // survive when no club arrives.
        const std::string before = app::appData().teamName;
        go("team");
        run(200);
        EXPECT_FALSE(overlayShown());
        EXPECT_FALSE(shown("btn_backTeam"));
        EXPECT_FALSE(shown("btn_nextTeam"));
        EXPECT_EQ(app::appData().teamName, c.teamName ? c.teamName : before);
        // The button is there to be tapped in all four cases; without a club the tap sends nothing
        // and the scene stays at "team".
        ASSERT_TRUE(tap("btn_next"));
        run(400);
        EXPECT_EQ(server->bodies("selectteam.php").size(), c.sends ? 1u : 0u);
        EXPECT_EQ(rt().scenes().current(), c.sends ? "game" : "team");
    }
}

// On a 320-wide screen the arrows lie inside it and a long club's name passes between them; the
// next, short name reads at full size again.
TEST_F(Team, ALongClubNamePassesBetweenTheArrowsAndAShortOneReadsWhole) {
    open("iphone4");
    server->script("listteam.php", {200, R"({"status":"true","teams":[
        {"id_team":"1","name_team":"Isan","rank_team":"1"},
        {"id_team":"2","name_team":"Wolverhampton Wanderers","rank_team":"2"},
        {"id_team":"3","name_team":"Korat","rank_team":"3"}]})"});
    go("team");
    run(200);
    // Finds a shown text by its exact wording. The walk goes on after a match, so the last one
    // wins; null means that no such text is on screen.
    auto nameOf = [&](const std::string& club) -> Text* {
        Text* found = nullptr;
        rt().stage().walk([&](DisplayObject& o) {
            if (auto* t = dynamic_cast<Text*>(&o); t && t->isShown() && t->text() == club) found = t;
            return true;
        });
        return found;
    };
    Text* shortName = nameOf("Isan");
    ASSERT_TRUE(shortName);
    // The first club's short name sets the measure of full size, and has to be read before the
    // long name is shown.
    const float fullScale = shortName->xScale;
    ASSERT_TRUE(tap("btn_nextTeam"));
    run(200);
    auto left = findShown("btn_backTeam"), right = findShown("btn_nextTeam");
    Text* longName = nameOf("Wolverhampton Wanderers");
    ASSERT_TRUE(left && right && longName);
    const float width = float(app::appData().sWidth);
    // Both arrows must lie wholly within the screen: neither the left edge below 0 nor the right
    // edge past its width.
    for (const auto& arrow : {left, right}) {
        const Rect2 b = arrow->contentBounds();
        EXPECT_GE(b.x, 0) << arrow->id;
        EXPECT_LE(b.x + b.w, width) << arrow->id;
    }
    const Rect2 n = longName->contentBounds();
    // Strict comparisons: the name may not even touch an arrow, so it has to start after the left
    // one's right edge and end before the right one's left edge.
    EXPECT_GT(n.x, left->contentBounds().x + left->contentBounds().w);
    EXPECT_LT(n.x + n.w, right->contentBounds().x);
    run(200);
    ASSERT_TRUE(tap("btn_nextTeam"));
    run(200);
    Text* again = nameOf("Korat");
    ASSERT_TRUE(again);
    // An exact comparison, because the scale must return to the very same value. A name that kept
    // the long club's reduced scale would fail here.
    EXPECT_EQ(again->xScale, fullScale);
}

} // namespace
