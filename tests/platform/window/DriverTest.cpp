/*
 * Runs the driver's text commands one line at a time and checks both the JSON reply and what the
 * command did to the runtime. The driver is built on the fixture's own runtime, so a test can
 * place or change objects directly and the next command sees them. Handlers and counters set up in
 * a test record side effects that the reply alone does not show, such as a press that was
 * swallowed.
 */
#include "support/Fixture.h"

#include "platform/core/Objects.h"
#include "platform/core/Widgets.h"
#include "platform/window/Driver.h"

#include <sstream>

using namespace platform;
using nlohmann::json;
using testing_support::RuntimeTest;

class DriverCommands : public RuntimeTest {
  protected:
    std::ostringstream out;
    std::unique_ptr<Driver> driver;
    void SetUp() override {
        RuntimeTest::SetUp();
        driver = std::make_unique<Driver>(rt(), out);
    }
    void TearDown() override {
        // The driver was built on the runtime, so it goes before the base fixture is torn down.
        driver.reset();
        RuntimeTest::TearDown();
    }
    // No reply becomes JSON null, so a key looked up in it compares unequal and fails the test
    // instead of throwing.
    json cmd(const std::string& line) { return driver->execute(line, false).value_or(json()); }
};

TEST_F(DriverCommands, DumpListsShownObjectsBottomToTopWithScreenGeometry) {
    auto g = newGroup();
    g->setPosition(100, 200);
    g->setScale(0.5f, 0.5f);
    g->alpha = 0.5f;
    auto r = newRect(g, 20, 0, 40, 10);
    r->id = "bar";
    r->rotation = 30;
    auto hiddenGroup = newGroup();
    hiddenGroup->isVisible = false;
    newRect(hiddenGroup, 0, 0, 5, 5);
    auto f = newTextField({}, 50, 60, 100, 20);
    f->id = "name";
    f->setText("สมชาย");
    json d = cmd("dump");
    // Two objects, not three: the rect in the hidden group is left out although its own visibility
    // was never changed.
    ASSERT_EQ(d["objects"].size(), 2u) << d.dump();
    const json& bar = d["objects"][0];
    EXPECT_EQ(bar["kind"], "rect");
    EXPECT_EQ(bar["id"], "bar");
    // The group's position plus its scaled child: 100 + 20 * 0.5 = 110 across, 200 + 0 * 0.5 = 200
    // down. The size is 40 by 10 halved, and stays that of the unrotated rect despite the 30
    // degrees.
    EXPECT_EQ(bar["x"], 110);
    EXPECT_EQ(bar["y"], 200);
    EXPECT_EQ(bar["w"], 20);
    EXPECT_EQ(bar["h"], 5);
    EXPECT_EQ(bar["alpha"], 0.5);
    EXPECT_EQ(bar["rotation"], 30);
    EXPECT_EQ(d["objects"][1]["kind"], "field");
    EXPECT_EQ(d["objects"][1]["text"], "สมชาย");
}

TEST_F(DriverCommands, TapGoesThroughHitTestingSoABlockerSwallowsIt) {
    int presses = 0;
    auto b = newTouchButton({}, 100, 100, 60, 30, {.id = "go", .onEvent = [&](const ButtonEvent& e) {
                                                       if (e.phase == Phase::Ended) ++presses;
                                                   }});
    EXPECT_EQ(cmd("tap go")["ok"], true);
    EXPECT_EQ(presses, 1);
    auto blocker = newRect({}, 160, 285, 320, 570);
    // Almost clear, yet it must still take the touch. It covers the whole 320 by 570 content, the
    // button included.
    blocker->alpha = 0.001f;
    blocker->blockTouches();
    // "ok" says that the target was found and tapped, not that it heard the tap: presses stays at
    // 1.
    EXPECT_EQ(cmd("tap go")["ok"], true);
    EXPECT_EQ(presses, 1);
    b->isVisible = false;
    EXPECT_EQ(cmd("tap go")["ok"], false);
    EXPECT_EQ(cmd("tapxy 100 100")["ok"], true);
}

TEST_F(DriverCommands, TypeFocusesSetsTextAndSubmits) {
    std::vector<std::string> seen;
    auto f = newTextField({}, 160, 100, 180, 25);
    f->id = "firstname";
    f->onEdit = [&](const EditEvent& e) {
        seen.push_back(editEventName(e.type));
        // Giving up the focus inside the handler is what brings the final "ended" after
        // "submitted".
        if (e.type == EditEvent::Type::Submitted) setKeyboardFocus({});
    };
    EXPECT_EQ(cmd("type firstname สม ชาย & co")["ok"], true);
    EXPECT_EQ(f->text(), "สม ชาย & co");
    EXPECT_EQ(seen, (std::vector<std::string>{"began", "editing", "submitted", "ended"}));
    EXPECT_EQ(cmd("type nofield x")["ok"], false);
}

TEST_F(DriverCommands, WaitRunsFramesAndPollsIoBeforeEach) {
    struct CountingIo : IoSource {
        int polls = 0;
        bool busy() const override { return true; }
        void poll(int) override { ++polls; }
    } io;
    rt().addIoSource(&io);
    std::vector<double> fired;
    // Due between the fifth frame (83.3 ms) and the sixth (100 ms). The callback must read its due
    // time, 99, not the time of the frame that ran it.
    rt().after(99, Owner::none(), [&] { fired.push_back(rt().now()); });
    json a = cmd("wait 100");
    EXPECT_EQ(a["t"], 100);
    EXPECT_EQ(io.polls, 6); // ceil(100 / (1000/60)) frames
    EXPECT_EQ(fired, std::vector<double>{99});
    // The source is a local of this test and the runtime outlives it, so it has to be taken out
    // here.
    rt().removeIoSource(&io);
}

TEST_F(DriverCommands, OpenSuspendAndEvents) {
    std::vector<SystemEvent> got;
    rt().device().setSystemEventHandler([&](SystemEvent e) { got.push_back(e); });
    rt().scenes().define("home", {});
    EXPECT_EQ(cmd("open home")["ok"], true);
    EXPECT_EQ(cmd("scene")["scene"], "home");
    EXPECT_EQ(cmd("open nowhere")["ok"], false);
    cmd("suspend");
    cmd("resume");
    EXPECT_EQ(got, (std::vector<SystemEvent>{SystemEvent::Suspend, SystemEvent::Resume}));
    rt().device().showAlert("Tidewell", "Post failed", "OK");
    rt().device().openURL("https://m.example.invalid/page");
    json e = cmd("events");
    EXPECT_EQ(e["alerts"], json::parse(R"([{"title":"Tidewell","message":"Post failed"}])"));
    EXPECT_EQ(e["urls"], json::parse(R"(["https://m.example.invalid/page"])"));
    EXPECT_EQ(cmd("events")["alerts"], json::array()); // only what happened since the last call
}
