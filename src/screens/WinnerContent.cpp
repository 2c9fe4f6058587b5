/*
 * Shows the winners' pictures week by week. The getwinner answer fills the list in a shared State,
 * then showWeek starts the download for the current position; a week button drops the old picture,
 * moves the position and calls showWeek again. The week bar's handler holds the State strongly,
 * while the server reply and the download callbacks hold it weakly and do nothing once it is gone.
 */
#include "screens/WinnerContent.h"

#include "screens/picturePane.h"
#include "screens/weekBar.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "app/interactive.h"
#include "app/loading.h"

#include "platform/core/Objects.h"

#include <memory>

namespace screens::WinnerContent {

using namespace platform;
namespace campaign = app::campaign;

namespace {

constexpr int PICTURE_W = 641, PICTURE_H = 1093;

struct Week {
    std::string number, picture;
};

struct State {
    std::vector<Week> weeks;
    // Counts from 1, so the week shown is weeks[position - 1].
    int position = 1;
    std::string file;   // this build's picture file
    unsigned loads = 0; // downloads started; only the last one may show
    Handle<Image> shown;
    weekBar::Bar bar;
    Handle<ScrollView> view;
};

void showWeek(const app::screen::Entry& entry, const std::shared_ptr<State>& s) {
    // Without this check an empty list would be indexed at position - 1, past its end.
    if (s->weeks.empty()) return;
    app::loading::showLoad(true);
    weekBar::showButtons(s->bar, s->position, int(s->weeks.size()));
    const Week& w = s->weeks[size_t(s->position - 1)];
    weekBar::setText(s->bar, "week" + w.number);
    // Each load keeps its own number. If load 1 is still running when a tap starts load 2, its
    // check compares 2 with 1 and refuses the late picture.
    const unsigned load = ++s->loads;
    std::weak_ptr<State> weak = s;
    picturePane::load(
        entry, s->view, w.picture, picturePane::numbered(s->file, load), PICTURE_W, PICTURE_H,
        app::appData().resolutionScale,
        [weak, load] {
            auto st = weak.lock();
            return st && st->loads == load;
        },
        [weak](Handle<Image> img) {
            if (auto st = weak.lock()) st->shown = img;
        });
}

void onWinners(const app::screen::Entry& entry, const std::shared_ptr<State>& s, const campaign::Answer& a) {
    app::loading::showLoad(false);
    if (!a.accepted()) return; // no week, no picture, no buttons
    // Entries that are not objects are skipped, so position counts the kept weeks, not the
    // server's entries: with a bad second entry of three, position 2 is the third.
    for (const nlohmann::json& w : a.list("winner"))
        if (w.is_object())
            s->weeks.push_back({campaign::textOf(w.value("number", nlohmann::json())),
                                campaign::textOf(w.value("winner", nlohmann::json()))});
    showWeek(entry, s);
}

void onWeekButton(const app::screen::Entry& entry, const std::shared_ptr<State>& s, const ButtonEvent& e) {
    if (e.phase != Phase::Ended) return;
    app::interactive::button(Handle<DisplayObject>(e.target));
    if (ScrollView* v = s->view.get()) v->scrollToTop();
    platform::remove(s->shown);
    // Emptied at once, so another tap before the next picture arrives does not work on the removed
    // one.
    s->shown = {};
    s->position = weekBar::step(s->position, e.id == "btn_nextWeek" ? 1 : -1, int(s->weeks.size()));
    showWeek(entry, s);
}

} // namespace

Handle<Group> create(const app::screen::Entry& entry) {
    const app::AppData& a = app::appData();
    const float cx = float(a.xCo), cy = float(a.yCo);
    auto s = std::make_shared<State>();
    // Chosen once per build; each download combines it with its load number.
    s->file = picturePane::fileNameNow();
    auto g = newGroup();
    auto header = newImage(g, "assets/winner/header-winner.png");
    header->setScale(0.5f, 0.5f);
    header->setPosition(cx, cy - 160);
    s->bar =
        weekBar::create(g, cx, cy - 114, [entry, s](const ButtonEvent& e) { onWeekButton(entry, s, e); });
    s->view = picturePane::create(g, cx, cy - 90);

    app::loading::showLoad(true);
    std::weak_ptr<State> weak = s;
    campaign::getwinner(entry.reply<campaign::Answer>([entry, weak](const campaign::Answer& answer) {
        if (auto st = weak.lock()) onWinners(entry, st, answer);
    }));
    return g;
}

} // namespace screens::WinnerContent
