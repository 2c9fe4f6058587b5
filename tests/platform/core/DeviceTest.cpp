/*
 * Checks the device services of the runtime: the table of simulated screens, the letterbox
 * arithmetic, alerts, opened URLs and the back key. The fixture tests drive a live runtime through
 * rt(): they register a callback, cause the event by a tap or a direct dispatch, then compare what
 * the callback noted with what the device reports. Alerts and the back key meet in one test,
 * because an open alert keeps the key from its subscribers.
 */
#include "support/Fixture.h"

#include "platform/core/Objects.h"

#include <functional>
#include <string>
#include <vector>

using namespace platform;
using testing_support::RuntimeTest;

TEST(DeviceProfiles, TableAndLetterbox) {
    struct Case {
        const char* name;
        const char* platformName;
        int w, h;
        const char* env;
    } cases[] = {
        {"desktop", "Win", 720, 1280, "simulator"},    {"iphone4", "iPhone OS", 640, 960, "device"},
        {"iphone5", "iPhone OS", 640, 1136, "device"}, {"ipad", "iPhone OS", 768, 1024, "device"},
        {"android", "Android", 1080, 1920, "device"},  {"android-tablet", "Android", 800, 1280, "device"},
    };
    for (const Case& c : cases) {
        auto p = deviceProfile(c.name);
        // Stops the test before the dereferences below: an unknown name gives an empty result, as
        // the last check on the table shows.
        ASSERT_TRUE(p) << c.name;
        EXPECT_EQ(p->platformName, c.platformName);
        EXPECT_EQ(p->pixelWidth, c.w);
        EXPECT_EQ(p->pixelHeight, c.h);
        EXPECT_EQ(p->environment, c.env);
    }
    EXPECT_FALSE(deviceProfile("toaster"));

    Letterbox wide = letterbox(320, 570, 640, 960); // content taller than the screen: bands left and right
    // The height decides the scale: 960/570 is about 1.684, less than 640/320 = 2. The content is
    // then about 539 pixels wide, which leaves a band of about 50.5 on each side.
    EXPECT_FLOAT_EQ(wide.scale, 960.f / 570.f);
    EXPECT_NEAR(wide.offsetX, (640 - 320 * wide.scale) / 2, 1e-3);
    EXPECT_FLOAT_EQ(wide.offsetY, 0);
}

class Alerts : public RuntimeTest {};

TEST_F(Alerts, ModalUntilOkAndRecordedOnce) {
    int below = 0;
    // Covers the whole 320 by 570 content from its centre, so a touch that got past the alert
    // would be counted wherever it fell.
    auto under = newRect({}, 160, 285, 320, 570);
    under->onTouch = [&](const TouchEvent&) {
        ++below;
        return true;
    };
    bool dismissed = false;
    rt().device().showAlert("Tidewell", "under construction!", "OK", [&] { dismissed = true; });
    EXPECT_EQ(rt().device().openAlerts(), 1);
    rt().tapAt({10, 10}); // outside the panel: swallowed by the shade
    EXPECT_EQ(below, 0);
    // Looked up after the outside tap, so finding the button also shows that the tap did not close
    // the alert.
    auto ok = findShown("alertOK");
    ASSERT_TRUE(ok);
    rt().tapAt(ok->contentCenter());
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(rt().device().openAlerts(), 0);
    // The record outlives the dismissal. Taking the records also empties the list, so the second
    // call below finds none.
    auto records = rt().device().takeAlerts();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "under construction!");
    EXPECT_TRUE(rt().device().takeAlerts().empty());
}

TEST_F(Alerts, OpenUrlRecordsAndIgnoresEmpty) {
    std::vector<std::string> opened;
    rt().device().urlOpener = [&](const std::string& u) { opened.push_back(u); };
    // The empty string reaches neither the opener nor the record: both lists end up with just the
    // one address.
    rt().device().openURL("");
    rt().device().openURL("https://example.invalid/store");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.invalid/store"}));
    EXPECT_EQ(rt().device().takeUrls(), opened);
}

class BackKey : public RuntimeTest {};

// The newest subscriber whose owner still exists gets the key; one whose owner is gone never does;
// with none, or under an alert (modal), the key does nothing.
TEST_F(BackKey, GoesToTheNewestLiveSubscriberAndNeverUnderAnAlert) {
    std::vector<std::string> got;
    auto older = newGroup();
    auto newer = newGroup();
    rt().device().onBackKey(older.ref(), [&] { got.push_back("older"); });
    rt().device().onBackKey(newer.ref(), [&] { got.push_back("newer"); });
    // The steps run in order on one runtime, each from the state the step before left. The outer
    // got is not cleared between them, so each expected list is the whole history, and an
    // unchanged list means that no handler ran.
    struct Step {
        const char* what;
        std::function<void()> before;
        bool taken;
        std::vector<std::string> got;
    } steps[] = {
        {"both live", [] {}, true, {"newer"}},
        {"under an alert", [&] { rt().device().showAlert("t", "m", "OK"); }, false, {"newer"}},
        {"alert dismissed, newer removed",
         [&] {
             // The alert from the step before has to go first, or it would still hold the key back
             // from the older subscriber.
             rt().tapAt(findShown("alertOK")->contentCenter());
             remove(newer);
             rt().settle();
         },
         true,
         {"newer", "older"}},
        {"older removed too", [&] { remove(older); }, false, {"newer", "older"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.before();
        EXPECT_EQ(rt().device().dispatchBackKey(), s.taken);
        EXPECT_EQ(got, s.got);
    }
}

// A handler may remove its own owner and start another screen's subscription.
TEST_F(BackKey, AHandlerMayRemoveItsOwnerAndSubscribeAnother) {
    int second = 0;
    auto first = newGroup();
    Handle<Group> next;
    rt().device().onBackKey(first.ref(), [&] {
        // The handler goes on using its captures after its owner is gone, so the callable has to
        // stay alive until it returns.
        remove(first);
        next = newGroup();
        rt().device().onBackKey(next.ref(), [&] { ++second; });
    });
    EXPECT_TRUE(rt().device().dispatchBackKey());
    // The new subscription already exists, yet the key press being dispatched does not reach it.
    // The next press does.
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(rt().device().dispatchBackKey());
    EXPECT_EQ(second, 1);
}
