// The registration form: its validation, what Next sends, where each answer leads, the keyboard
// layer, and names sent exactly as typed.
#include "member/MemberFixture.h"

#include "member/RegisterContent.h"

#include "platform/core/Widgets.h"

#include <httplib.h>

using namespace platform;
using testing_support::MemberScreens;
namespace form = member::RegisterContent;

namespace {

TEST(RegisterForm, NextSendsOnlyACompleteFormWithATenCharacterPhone) {
    struct Case {
        form::Values v;
        bool valid;
    } cases[] = {
        {{"Somchai", "Jaidee", "081234567"}, false}, // 9 digits
        {{"Somchai", "Jaidee", "0812345678"}, true},
        {{"Somchai", "Jaidee", "08123456789012"}, true}, // longer: sent whole
        {{"", "Jaidee", "0812345678"}, false},
        {{"Somchai", "", "0812345678"}, false},
        {{"Somchai", "Jaidee", ""}, false},
        {{"สมชาย", "ใจดี", "๐๘๑๒๓๔๕๖๗๘"}, true}, // ten characters, whatever their bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(form::valid(c.v), c.valid) << c.v.firstname << "/" << c.v.lastname << "/" << c.v.phone;
    EXPECT_TRUE(form::valid(form::testValues()));
}

class Register : public MemberScreens {
  protected:
    std::vector<std::string> registrations() { return server->bodies("register.php"); }
};

TEST_F(Register, TheAnswersLeadOnOrBack) {
    struct Case {
        const char* name;
        std::string registerAnswer, checkgame;
        const char* scene;
        bool prompt;
    } cases[] = {
        {"registered, plays left", R"({"status":"true"})", R"({"status":"true","count":"5"})", "team", false},
        {"registered, none left", R"({"status":"true"})", R"({"status":"false"})", "register", true},
        {"refused", R"({"status":"false"})", "", "home", false},
        {"no answer", "<html>oops</html>", "", "register", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        server->script("register.php", {200, c.registerAnswer});
        server->script("checkgame.php", {200, c.checkgame});
        go("register");
        EXPECT_EQ(app::appData().scene, "register");
        ASSERT_TRUE(tap("btnsubmit"));
        EXPECT_TRUE(overlayShown());
        run(300);
        EXPECT_EQ(rt().scenes().current(), c.scene);
        EXPECT_EQ(promptShown(), c.prompt);
        // The simulator sends its test values, the desktop player's empty Facebook id first.
        ASSERT_EQ(registrations().size(), 1u);
        EXPECT_EQ(registrations()[0], "fbid=&firstname=Somchai&lastname=Jaidee&phone=0812345678&device=11");
        if (std::string(c.scene) == "register") {
            EXPECT_FALSE(overlayShown());
            EXPECT_FALSE(findShown("firstname")); // the inputs are gone
            if (c.prompt) {
                ASSERT_TRUE(tap("closeBtn")); // the prompt closes and leaves the screen touchable
                run(200);
                EXPECT_FALSE(promptShown());
            }
            ASSERT_TRUE(tap("back")); // back after a failed request returns home
            run(200);
            EXPECT_EQ(rt().scenes().current(), "home");
            EXPECT_EQ(app::appData().scene, "");
        }
        EXPECT_EQ(app::appData().register_, c.registerAnswer.find("true") != std::string::npos ? "true" : "");
    }
}

// On a device the inputs are text fields: what is typed arrives at the server as typed.
TEST_F(Register, NamesAreSentExactlyAsTyped) {
    struct Case {
        const char* first;
        const char* last;
    } cases[] = {
        {"สมชาย", "ใจดี"},
        {"Mary Ann", "O'Brien"},
        {"A&B", "x;y=z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        open("iphone5");
        server->script("register.php", {200, R"({"status":"false"})"});
        go("register");
        const std::pair<const char*, const char*> typed[] = {
            {"firstname", c.first}, {"lastname", c.last}, {"phone", "0812345678"}};
        for (auto [id, text] : typed) {
            auto field = findShown(id).as<TextField>();
            ASSERT_TRUE(field);
            field->edit(text);
        }
        ASSERT_TRUE(tap("btnsubmit"));
        run(300);
        ASSERT_EQ(registrations().size(), 1u);
        httplib::Params params;
        httplib::detail::parse_query_text(registrations()[0], params);
        EXPECT_EQ(params.find("firstname")->second, c.first);
        EXPECT_EQ(params.find("lastname")->second, c.last);
        EXPECT_EQ(params.find("phone")->second, "0812345678");
    }
}

// While a field is being edited the keyboard layer lies over the form: the tap that ends editing
// presses nothing under it.
TEST_F(Register, TheTapThatEndsEditingPressesNothing) {
    open("iphone5");
    server->script("register.php", {200, R"({"status":"false"})"});
    go("register");
    for (auto [id, text] :
         {std::pair{"firstname", "Somchai"}, {"lastname", "Jaidee"}, {"phone", "0812345678"}})
        findShown(id).as<TextField>()->edit(text);
    ASSERT_TRUE(tap("firstname"));
    EXPECT_TRUE(rt().keyboardFocus.slot);
    ASSERT_TRUE(tap("btnsubmit")); // lands on the layer
    run(300);
    EXPECT_TRUE(registrations().empty());
    EXPECT_FALSE(ObjectRegistry::instance().resolve(rt().keyboardFocus));
    ASSERT_TRUE(tap("btnsubmit")); // the layer is gone: now Next
    run(300);
    EXPECT_EQ(registrations().size(), 1u);
}

// Moving between the inputs as a player does: a tap on another input takes the keyboard at once
// and what is typed next lands there; a tap beside the inputs only puts the keyboard away.
TEST_F(Register, ATapOnAnotherInputTakesTheKeyboardAtOnce) {
    for (const char* device : {"iphone4", "iphone5", "ipad"}) {
        SCOPED_TRACE(device);
        open(device);
        server->script("register.php", {200, R"({"status":"false"})"});
        go("register");
        // Keys reach whichever field has the keyboard, as the window sends them.
        auto typeKeys = [&](const std::string& text) {
            if (auto* f = dynamic_cast<TextField*>(ObjectRegistry::instance().resolve(rt().keyboardFocus)))
                f->typeText(text);
        };
        const std::pair<const char*, const char*> rows[] = {
            {"firstname", "Somchai"}, {"lastname", "Jaidee"}, {"phone", "0812345678"}, {"firstname", " K"}};
        for (auto [id, keys] : rows) {
            SCOPED_TRACE(id);
            ASSERT_TRUE(tap(id));
            EXPECT_EQ(rt().keyboardFocus, findShown(id).ref()) << "one tap gives it the keyboard";
            typeKeys(keys);
        }
        EXPECT_EQ(findShown("firstname").as<TextField>()->text(), "Somchai K");
        EXPECT_EQ(findShown("lastname").as<TextField>()->text(), "Jaidee");
        EXPECT_EQ(findShown("phone").as<TextField>()->text(), "0812345678");
        ASSERT_TRUE(tap("btnsubmit")); // beside the inputs: the keyboard goes, nothing is pressed
        run(300);
        EXPECT_FALSE(ObjectRegistry::instance().resolve(rt().keyboardFocus));
        EXPECT_TRUE(registrations().empty());
        ASSERT_TRUE(tap("btnsubmit"));
        run(300);
        ASSERT_EQ(registrations().size(), 1u);
        EXPECT_NE(registrations()[0].find("firstname=Somchai%20K&lastname=Jaidee&phone=0812345678"),
                  std::string::npos)
            << registrations()[0];
    }
}

} // namespace
