// The winners screen against scripted answers and pictures.
#include "ScreensFixture.h"

#include "screens/picturePane.h"

#include "platform/net/Digest.h"

#include "support/PictureFiles.h"

#include <fstream>
#include <sstream>

namespace screens_test {
namespace {

// Reads one generated picture byte for byte, and its content stands in for every upload these
// tests serve whole. The shown pictures therefore can't be told apart by content, so the tests
// look at file names and counts instead. A file that can't be opened gives an empty string, not an
// error.
std::string png() {
    std::ifstream in(TIDEWELL_BUILD_DIR "/assets/loading.png", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Winners : public ScreensTest {
  protected:
    // The list is spliced into the answer as raw JSON, brackets included, so a test can pass
    // entries of the wrong type. Call it before open(), which sends the request.
    void weeks(const std::string& list) {
        server.script("getwinner.php", {200, R"({"status":"true","winner":)" + list + "}"});
    }
    void picture(const std::string& path, int status = 200) {
        server.script(path, {status, png(), "image/png"});
    }
    // Back comes first, then next: {false, true} is the first of several weeks and {true, false}
    // the last.
    std::vector<bool> buttons() { return {shown("btn_backWeek"), shown("btn_nextWeek")}; }
    std::string weekText() {
        // The prefix test finds the label wherever it stands among the screen's texts. No label
        // gives "", while a week without a number gives "week", and the tests rely on that
        // difference.
        for (const std::string& s : allTexts())
            if (s.rfind("week", 0) == 0) return s;
        return "";
    }
};

TEST_F(Winners, StepsThroughTheListedWeeks) {
    weeks(R"([{"number":"1","winner":"uploads/w1.png"},{"number":3,"winner":"uploads/w3.png"}])");
    picture("uploads/w1.png");
    picture("uploads/w3.png");
    open("winner");
    // Comparing the whole list also proves that one visit sends one request. The 471 is the force
    // value from the fixture's settings.
    EXPECT_EQ(server.bodies("getwinner.php"), (std::vector<std::string>{"force=471&device=11"}));
    EXPECT_EQ(weekText(), "week1");
    EXPECT_EQ(buttons(), (std::vector<bool>{false, true}));
    auto pictures = scrolledPictures();
    ASSERT_EQ(pictures.size(), 1u);
    // The same picture bytes are expected at 320.5 by 546.5 here and at other sizes on the
    // information pages, so the size comes from the screen and not from the picture.
    EXPECT_FLOAT_EQ(pictures[0]->width(), 641 * 0.5f);
    EXPECT_FLOAT_EQ(pictures[0]->height(), 1093 * 0.5f);
    // The fixture's clock returns 1700000000 + seconds and then adds one, so seconds - 1 belongs
    // to the latest reading. The next line expects 1700000000 itself, which holds only if the
    // visit has read the clock once. Take the name before any tap, as later readings would move
    // it.
    const std::string name = screens::picturePane::fileName(1700000000 + seconds - 1, "key", "");
    EXPECT_EQ(name, platform::md5Hex("1700000000key") + ".png");
    // The path also holds a directory, so only its tail is compared with the name.
    EXPECT_EQ(pictures[0]->path.substr(pictures[0]->path.size() - name.size()), name);
    EXPECT_FALSE(overlayShown());

    ScrollView* view = scrollView();
    ASSERT_TRUE(view);
    // Scrolls away from the top first; otherwise the check for 0 after the week change would pass
    // without any reset.
    view->scrollToY(-200);
    ASSERT_TRUE(tap("btn_nextWeek"));
    EXPECT_EQ(weekText(), "week3") << "no space";
    EXPECT_EQ(buttons(), (std::vector<bool>{true, false}));
    EXPECT_EQ(view->scrollY(), 0) << "a new week starts at the top";
    pictures = scrolledPictures();
    // scrolledPictures() doesn't look at visibility, so the old picture must have been removed
    // from the view, not just hidden.
    ASSERT_EQ(pictures.size(), 1u) << "the earlier picture is gone";
    // The second picture of a visit builds its name from the first one's with the number 2, so the
    // two don't share a file.
    EXPECT_NE(pictures[0]->path.find(screens::picturePane::numbered(name, 2)), std::string::npos);
    ASSERT_TRUE(tap("btn_backWeek"));
    EXPECT_EQ(weekText(), "week1");
    EXPECT_EQ(scrolledPictures().size(), 1u);
}

TEST_F(Winners, OneWeekShowsNoButtons) {
    weeks(R"([{"number":"2","winner":"uploads/w2.png"}])");
    picture("uploads/w2.png");
    open("winner");
    EXPECT_EQ(weekText(), "week2");
    // A single week is both the first and the last, so neither direction is offered.
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false}));
    EXPECT_EQ(scrolledPictures().size(), 1u);
}

// A picture that cannot be had leaves the area empty; the overlay goes and the buttons still work.
TEST_F(Winners, AFailedDownloadLeavesTheAreaEmptyAndTheButtonsUsable) {
    weeks(R"([{"number":"1","winner":"uploads/w1.png"},{"number":"2","winner":"uploads/missing.png"}])");
    // Only week 1 gets a script; the download of missing.png has to fail.
    picture("uploads/w1.png");
    open("winner");
    ASSERT_TRUE(tap("btn_nextWeek"));
    EXPECT_EQ(weekText(), "week2");
    EXPECT_TRUE(scrolledPictures().empty()) << "not week 1's picture again";
    EXPECT_FALSE(overlayShown());
    ASSERT_TRUE(tap("btn_backWeek"));
    EXPECT_EQ(weekText(), "week1");
    EXPECT_EQ(scrolledPictures().size(), 1u);
}

// A picture we refuse (one that declares more than a screen could show, one cut short) is a
// failed download: the area stays empty, the overlay goes, the buttons lead on.
TEST_F(Winners, ARefusedPictureIsAFailedDownload) {
    const std::string whole = png();
    const std::string refused[] = {testing_support::pngDeclaring(10000, 10000),
                                   testing_support::pngDeclaring(20000, 20000),
                                   whole.substr(0, whole.size() / 2)};
    for (const std::string& bytes : refused) {
        SCOPED_TRACE(bytes.size());
        weeks(R"([{"number":"1","winner":"uploads/w1.png"},{"number":"2","winner":"uploads/w2.png"}])");
        server.script("uploads/w1.png", {200, bytes, "image/png"});
        picture("uploads/w2.png");
        open("winner");
        EXPECT_EQ(weekText(), "week1");
        EXPECT_TRUE(scrolledPictures().empty());
        EXPECT_FALSE(overlayShown());
        // Week 2's picture is whole, so this shows that a refusal doesn't block the next download.
        ASSERT_TRUE(tap("btn_nextWeek"));
        EXPECT_EQ(weekText(), "week2");
        EXPECT_EQ(scrolledPictures().size(), 1u);
        // Leaves the screen so that the next round's open("winner") is a fresh visit.
        open("home");
    }
}

TEST_F(Winners, AnswersWithoutWeeksShowNoWeek) {
    for (const char* body :
         {R"({"status":"false","winner":[{"number":"1","winner":"uploads/w1.png"}]})",
          R"({"status":"true","winner":[]})", R"({"status":"true"})",
          R"({"status":"true","winner":"uploads/w1.png"})", R"({"status":"true","winner":[1,null]})",
          "<html><body>Not here</body></html>", R"({"status":true})"}) {
        SCOPED_TRACE(body);
        server.script("getwinner.php", {200, body});
        // The picture is available in each round, so an empty area means that the answer was
        // turned down and not that a download failed.
        picture("uploads/w1.png");
        open("winner");
        EXPECT_EQ(weekText(), "");
        EXPECT_EQ(buttons(), (std::vector<bool>{false, false}));
        EXPECT_TRUE(scrolledPictures().empty());
        EXPECT_FALSE(overlayShown());
        open("home");
    }
}

TEST_F(Winners, WrongTypesInAWeek) {
    // A number that is not text, a path that is not text: the week still shows what it can.
    weeks(R"([{"number":5.0,"winner":7},{"winner":"uploads/w1.png"}])");
    picture("uploads/w1.png");
    open("winner");
    // The JSON number 5.0 is shown as "5", without its fraction. The entry still counts as a week
    // although its path is the number 7.
    EXPECT_EQ(weekText(), "week5");
    EXPECT_TRUE(scrolledPictures().empty());
    EXPECT_FALSE(overlayShown());
    ASSERT_TRUE(tap("btn_nextWeek"));
    // An entry without a number keeps its place in the list and its picture; its label is just the
    // bare word.
    EXPECT_EQ(weekText(), "week");
    EXPECT_EQ(scrolledPictures().size(), 1u);
}

// The two information pages: one design, two sets of constants.
class InfoPages : public Winners {};

TEST_F(InfoPages, ShowOneHeaderAndOnePictureOnEveryVisit) {
    struct Case {
        const char* scene;
        const char* header;
        const char* path;
        float w, h;
    } cases[] = {
        {"prizesrules", "assets/ruleprize/head-prize-rule.png", "uploads/ruleprize.png", 641 * 0.48f,
         1870 * 0.48f},
        {"howtoplay", "assets/howtoplay/head-howtoplay.png", "uploads/howtoplay.png", 641 * 0.48f,
         1701 * 0.48f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        picture(c.path);
        for (int visit = 1; visit <= 2; ++visit) {
            open(c.scene);
            EXPECT_EQ(images(c.header), 1);
            auto pictures = scrolledPictures();
            ASSERT_EQ(pictures.size(), 1u);
            // Both pages are served the same bytes yet differ in height, 1870 * 0.48 = 897.6
            // against 1701 * 0.48 = 816.48, so these are the page's own constants.
            EXPECT_FLOAT_EQ(pictures[0]->width(), c.w);
            EXPECT_FLOAT_EQ(pictures[0]->height(), c.h);
            EXPECT_FALSE(overlayShown());
            ASSERT_TRUE(tap("back"));
            // Gives the change of scene time to finish before the current scene is read.
            run(200);
            EXPECT_EQ(rt().scenes().current(), "home");
        }
        // Two visits, two requests. This has to be counted before the error rounds below, which
        // request the same path again.
        EXPECT_EQ(server.bodies(c.path).size(), 2u) << "fetched on every visit";
        // Without the picture the page stays empty and the back button works: an error status, an
        // error page sent as the picture.
        for (int status : {500, 200}) {
            SCOPED_TRACE(status);
            server.script(c.path, {status, "<html>error</html>", "text/html"});
            open(c.scene);
            EXPECT_TRUE(scrolledPictures().empty());
            EXPECT_FALSE(overlayShown());
            ASSERT_TRUE(tap("back"));
            run(200);
            EXPECT_EQ(rt().scenes().current(), "home");
        }
    }
}

} // namespace
} // namespace screens_test
