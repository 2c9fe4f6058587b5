// The replay a stage sends after its report, and the seed its ticket may bring: whole stages on
// the virtual clock against a scripted campaign server.
#include "play/StageReplay.h"

#include "play/scoreReport.h"
#include "play/stageSimulation.h"

using testing_support::FramePattern;
using testing_support::Played;
using testing_support::StageReplay;

namespace {

const FramePattern AT_60_HZ{"60 Hz", [](long) { return 1000.0 / 60; }};

class StageReplayProof : public StageReplay {
  protected:
    // One stage with the bot, then the frames that take its report's answer and what follows it.
    Played playAndSettle(int number, int maxTime = 4) {
        Played p = play(number, AT_60_HZ, true, std::nullopt, false, maxTime);
        for (int k = 0; k < 30; ++k) {
            platform::rt().pollIo(3000);
            platform::rt().step(1000.0 / 60);
        }
        return p;
    }
};

} // namespace

// With replay_proof on, an accepted report is followed by one replay that names the report by its
// sault and detail hash and carries the stage's seed and changes as the stage kept them; with it
// off, or when the report is refused, nothing is sent.
TEST_F(StageReplayProof, AReplayFollowsAnAcceptedReportOnlyWhenTheSettingIsOn) {
    const struct {
        const char* name;
        bool setting;
        const char* reportAnswer;
        bool sent;
    } cases[] = {
        {"on, report accepted", true, R"({"status":"true"})", true},
        {"on, report refused", true, R"({"status":"false"})", false},
        {"off", false, R"({"status":"true"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replayProof = c.setting;
        reportAnswer = c.reportAnswer;
        server.script("stagereplay.php", {200, R"({"status":"true"})"});
        const size_t before = server.bodies("stagereplay.php").size();
        const Played p = playAndSettle(1);
        ASSERT_FALSE(p.report.empty());
        const std::vector<std::string> replays = server.bodies("stagereplay.php");
        ASSERT_EQ(replays.size() - before, c.sent ? 1u : 0u);
        if (!c.sent) continue;
        const std::string& body = replays.back();
        EXPECT_EQ(field(body, "fbid"), field(p.report, "fbid"));
        EXPECT_EQ(field(body, "command"), "1");
        EXPECT_EQ(field(body, "sault"), field(p.report, "sault"));
        EXPECT_EQ(field(body, "detailhash"), field(p.report, "detailhash"));
        EXPECT_EQ(field(body, "seed"), std::to_string(p.inputs.seed));
        std::string bytes, error;
        ASSERT_TRUE(play::fromHex(field(body, "changes"), bytes));
        std::vector<play::FlipperChange> changes;
        ASSERT_TRUE(play::decodeChanges(bytes, changes, error)) << error;
        EXPECT_EQ(changes, p.inputs.changes);
        EXPECT_FALSE(changes.empty());
        EXPECT_EQ(field(body, "area"), "320x570");
        EXPECT_EQ(field(body, "build"), play::simulationBuild());
        EXPECT_TRUE(body.ends_with("&device=11"));
    }
}

// A lost or refused replay changes nothing the player sees: the run goes on to the next scene at
// its usual time.
TEST_F(StageReplayProof, ALostReplayLeavesTheRunAsItWas) {
    replayProof = true;
    server.script("stagereplay.php", {500, "down"});
    playAndSettle(3);
    for (int k = 0; k < 200; ++k)
        platform::rt().step(1000.0 / 60);
    EXPECT_EQ(platform::rt().scenes().current(), "gameover");
    EXPECT_EQ(server.bodies("stagereplay.php").size(), 1u);
}

// A seed the ticket brings is the stage's (as text or as a number); an answer without one, or with
// one that is no 64-bit number, leaves the stage its own; a recorded stage keeps its seed.
TEST_F(StageReplayProof, TheTicketsSeedIsTheStagesWhenItIsOne) {
    const struct {
        const char* answer;
        std::optional<uint64_t> seed;
    } cases[] = {
        {R"({"status":"true","seed":"18446744073709551615"})", UINT64_MAX},
        {R"({"status":"true","seed":"42"})", 42},
        {R"({"status":"true","seed":77})", 77},
        {R"({"status":"true"})", std::nullopt},
        {R"({"status":"true","seed":"18446744073709551616"})", std::nullopt},
        {R"({"status":"true","seed":"-5"})", std::nullopt},
        {R"({"status":"true","seed":"12ab"})", std::nullopt},
    };
    std::set<uint64_t> own;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ticketAnswer = c.answer;
        const Played p = play(1, AT_60_HZ, true, std::nullopt, false, 2);
        ASSERT_FALSE(p.report.empty());
        if (c.seed)
            EXPECT_EQ(p.inputs.seed, *c.seed);
        else
            own.insert(p.inputs.seed);
    }
    // A fresh game draws its own seed from --seed's generator, the same each time here: what
    // matters is that no bad value was taken for one.
    EXPECT_EQ(own.size(), 1u);
    EXPECT_FALSE(own.count(42) || own.count(77) || own.count(5));

    ticketAnswer = R"({"status":"true","seed":"42"})";
    const Played live = play(2, AT_60_HZ, true, std::nullopt, false, 3);
    play::InputLog log = live.inputs;
    log.seed = 9000;
    const Played again = play(2, AT_60_HZ, false, log, false, 3);
    EXPECT_EQ(again.inputs.seed, 9000u);
}
