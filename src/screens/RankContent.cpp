#include "screens/RankContent.h"

#include "screens/PopupResultContent.h"
#include "screens/weekBar.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "app/chrome.h"
#include "app/format_num.h"
#include "app/interactive.h"
#include "app/loading.h"
#include "app/utiltext.h"

#include "platform/core/Objects.h"
#include "platform/core/Widgets.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace screens::RankContent {

using namespace platform;
namespace campaign = app::campaign;
using nlohmann::json;

namespace {

constexpr int ROWS = 6; // the own-rank row, then the five list rows
constexpr float ROW_W = 300;
// Places in a row, from its left end: the rank is centred on RANK_X, the logo on LOGO_X; a list
// row's name starts at NAME_X, the own row's ends at OWN_NAME_END; the points end at POINT_END.
constexpr float RANK_X = 24, LOGO_X = 52, LOGO_SCALE = 0.34f, LOGO_SIZE = 64;
constexpr float NAME_X = 70, OWN_NAME_END = 170, POINT_END = ROW_W - 16;
// Each text keeps this far from its neighbour and from the row's ends; the points may take up to
// POINT_ROOM before they shrink (ten million still reads whole).
constexpr float GAP = 4, POINT_ROOM = 90;
// Between the page buttons' centres and the screen's centre.
constexpr float PAGE_BUTTON_X = 70, PAGE_BUTTON_HALF = 15;

struct State {
    int week = 1, page = 1;
    std::optional<json> answer; // the last successful answer; emptied when a request starts
    Handle<Group> content;
    Handle<Image> bg[ROWS];
    Handle<Group> drawn[ROWS];
    float rowY[ROWS] = {};
    weekBar::Bar bar;
    Handle<Text> count;
    Handle<Image> pageBack, pageNext;
};
const std::vector<app::Week>& weeks() {
    return app::appData().list_week;
}

// The week at a position; a login's answer may replace list_week while the screen shows, so a
// position can fall outside it.
const app::Week* weekAt(int position) {
    const auto& w = weeks();
    return position >= 1 && size_t(position) <= w.size() ? &w[size_t(position - 1)] : nullptr;
}

Handle<Text> text(const Handle<Group>& g, const std::string& s, float x, float y, float size,
                  float anchorX = 0.5f) {
    auto t = newText(g, s, x, y, app::appData().embedfont, size);
    t->setScale(0.5f, 0.5f);
    t->anchorX = anchorX;
    t->setFillColor(1, 1, 1);
    return t;
}

void setNavigation(State& s, const Navigation& n) {
    if (Image* b = s.bar.back.get()) b->isVisible = n.backWeek;
    if (Image* b = s.bar.next.get()) b->isVisible = n.nextWeek;
    if (Image* b = s.pageBack.get()) b->isVisible = n.pageBack;
    if (Image* b = s.pageNext.get()) b->isVisible = n.pageNext;
}

// One entry of the ranking in row i: rank, logo, first word of the name, points.
void drawEntry(State& s, int i, const json& entry) {
    const float cx = float(app::appData().xCo), left = cx - ROW_W / 2, y = s.rowY[i];
    auto g = newGroup(s.content);
    s.drawn[i] = g;
    const json none;
    auto field = [&](const char* key) -> const json& {
        auto it = entry.find(key);
        return it == entry.end() ? none : *it;
    };
    // Long ranks, names and points give way to their neighbours and shrink before they cover them.
    const float logoLeft = left + LOGO_X - LOGO_SIZE * LOGO_SCALE / 2,
                logoRight = left + LOGO_X + LOGO_SIZE * LOGO_SCALE / 2;
    auto rank = text(g, campaign::textOf(field("rank")) + ".", left + RANK_X, y, 28);
    rank->id = "rank";
    app::utiltext::fitBetween(rank, left + GAP, logoLeft - GAP);
    auto logo = newImage(g, "assets/profile/logo.png");
    logo->setScale(LOGO_SCALE, LOGO_SCALE);
    logo->setPosition(left + LOGO_X, y);
    auto point =
        text(g, app::format_num(campaign::numberOf(field("pinball_point")), 0), left + POINT_END, y, 28, 1);
    point->id = "point";
    app::utiltext::fitBetween(point, left + POINT_END - POINT_ROOM, left + POINT_END);
    const float pointLeft = point->contentBounds().x;
    const std::string name = app::profileBar::firstName(campaign::textOf(field("name")));
    // The list rows' names start at a column; the own row's name ends at one.
    auto nameText =
        i == 0 ? text(g, name, left + OWN_NAME_END, y, 28, 1) : text(g, name, left + NAME_X, y, 28, 0);
    nameText->id = "name";
    app::utiltext::fitBetween(nameText, logoRight + GAP, pointLeft - GAP);
}

void drawRows(State& s, const campaign::Answer& a) {
    for (auto& d : s.drawn)
        platform::remove(d), d = {};
    const json& mine = a.object("myrank");
    const bool own = mine.contains("fbid");
    if (Image* b = s.bg[0].get()) b->isVisible = own;
    if (own) drawEntry(s, 0, mine);
    const json& rank = a.list("rank");
    for (int n = 1; n < ROWS; ++n) {
        const bool has = rank.size() >= size_t(n) && rank[size_t(n - 1)].is_object();
        if (Image* b = s.bg[n].get()) b->isVisible = has;
        if (has) drawEntry(s, n, rank[size_t(n - 1)]);
    }
}

void requestPage(const app::screen::Entry& entry, const std::shared_ptr<State>& s);

void onPage(State& s, const campaign::Answer& a) {
    app::loading::showLoad(false);
    if (!a.accepted()) return; // the previous rows and week text stay; navigation stays hidden
    s.answer = a.data;
    drawRows(s, a);
    if (Text* c = s.count.get()) {
        c->setText(app::format_num(a.num("alluser"), 0));
        c->setScale(0.5f, 0.5f);
        c->isVisible = true;
        const float room = PAGE_BUTTON_X - PAGE_BUTTON_HALF - GAP;
        app::utiltext::fitWidth(s.count, 2 * room);
    }
    setNavigation(s, navigation(s.week, int(weeks().size()), s.page, a.count("pageall")));
    weekBar::setText(s.bar, weekAt(s.week) ? weekAt(s.week)->name_week : "");
}

void requestPage(const app::screen::Entry& entry, const std::shared_ptr<State>& s) {
    const app::Week* week = weekAt(s->week);
    if (!week) return;
    app::loading::showLoad(true);
    if (Text* c = s->count.get()) c->isVisible = false;
    setNavigation(*s, {});
    s->answer.reset();
    std::weak_ptr<State> weak = s;
    campaign::ranking(week->id_week, s->page,
                      entry.reply<campaign::Answer>([weak](const campaign::Answer& a) {
                          if (auto st = weak.lock()) onPage(*st, a);
                      }));
}

void onResult(const app::screen::Entry& entry, const campaign::Answer& a) {
    app::loading::showLoad(false);
    if (!a.accepted()) return;
    const json& list = a.list("result");
    if (list.empty() || !list[0].is_object()) return; // nothing to show a card of
    const json& card = list[0];
    const json none;
    auto v = [&](const char* key) -> const json& {
        auto it = card.find(key);
        return it == card.end() ? none : *it;
    };
    auto popup = PopupResultContent::create(v("stage1"), v("stage2"), v("stage3"), v("team_point"),
                                            v("player_point"), v("total_point"));
    entry.addBelowOverlay(popup);
    app::interactive::popupin(popup);
}

void onRowTap(const app::screen::Entry& entry, State& s, int row) {
    if (!s.answer) return; // emptied by a request that did not succeed
    const json& a = *s.answer;
    const json* line = nullptr;
    if (row == 0) {
        auto it = a.find("myrank");
        if (it != a.end() && it->is_object() && it->contains("fbid")) line = &*it;
    } else if (auto it = a.find("rank"); it != a.end() && it->is_array() && it->size() >= size_t(row)) {
        line = &(*it)[size_t(row - 1)];
    }
    const app::Week* week = weekAt(s.week);
    if (!line || !line->is_object() || !week) return;
    app::loading::showLoad(true);
    campaign::result(
        campaign::textOf(line->value("fbid", json())), week->id_week,
        entry.reply<campaign::Answer>([entry](const campaign::Answer& r) { onResult(entry, r); }));
}

} // namespace

Navigation navigation(int week, int weeks, int page, int pageall) {
    return {week > 1, week<weeks, page> 1, page < pageall};
}

int stepPage(int page, int by, int pageall) {
    return std::max(1, std::min(page + by, pageall));
}

Handle<Group> create(const app::screen::Entry& entry) {
    const app::AppData& a = app::appData();
    const float cx = float(a.xCo), cy = float(a.yCo);
    auto s = std::make_shared<State>();
    auto g = newGroup();
    s->content = g;

    auto header = newImage(g, "assets/ranking/head-ranking.png");
    header->setScale(0.5f, 0.5f);
    header->setPosition(cx, cy - 160);

    s->bar = weekBar::create(g, cx, cy - 116, [entry, s](const ButtonEvent& e) {
        if (e.phase != Phase::Ended) return;
        app::interactive::button(Handle<DisplayObject>(e.target));
        s->week = weekBar::step(s->week, e.id == "btn_nextWeek" ? 1 : -1, int(weeks().size()));
        s->page = 1;
        requestPage(entry, s);
    });
    if (!weeks().empty()) weekBar::setText(s->bar, weeks()[0].name_week);

    text(g, "อันดับของคุณ", cx, cy - 90, 30)->setFillColor(1, 0.85f, 0.1f);
    const float left = cx - ROW_W / 2;
    text(g, "Rank", left + 24, cy - 72, 24);
    text(g, "Name", left + 110, cy - 72, 24);
    text(g, "Point", left + ROW_W - 40, cy - 72, 24);

    const char* ids[ROWS] = {"bgmyrank", "bgmyrank1", "bgmyrank2", "bgmyrank3", "bgmyrank4", "bgmyrank5"};
    for (int i = 0; i < ROWS; ++i) {
        s->rowY[i] = i == 0 ? cy - 50 : cy - 14 + float(i - 1) * 30;
        auto bg = newButton(g, {.id = ids[i],
                                .defaultFile = "assets/ranking/bg-rank.png",
                                .onEvent = [entry, s, i](const ButtonEvent& e) {
                                    if (e.phase != Phase::Ended) return;
                                    app::interactive::button(Handle<DisplayObject>(e.target));
                                    onRowTap(entry, *s, i);
                                }});
        bg->setScale(0.5f, 0.5f);
        bg->setPosition(cx, s->rowY[i]);
        s->bg[i] = bg;
    }

    const float countY = cy + 136;
    s->count = text(g, "", cx, countY, 44);
    s->count->id = "alluser";
    s->count->setFillColor(1, 0.85f, 0.1f);
    s->count->isVisible = false;
    auto pageButton = [&](const char* id, const char* picture, float x, int by) {
        auto b = newButton(
            g, {.id = id, .defaultFile = picture, .onEvent = [entry, s, by](const ButtonEvent& e) {
                    if (e.phase != Phase::Ended) return;
                    app::interactive::button(Handle<DisplayObject>(e.target));
                    const int pageall =
                        s->answer ? campaign::countOf(s->answer->value("pageall", nlohmann::json())) : 1;
                    s->page = stepPage(s->page, by, pageall);
                    requestPage(entry, s);
                }});
        b->setScale(0.5f, 0.5f);
        b->setPosition(x, countY);
        b->isVisible = false;
        return b;
    };
    s->pageBack = pageButton("pageBack", "assets/ranking/prev-bt2.png", cx - PAGE_BUTTON_X, -1);
    s->pageNext = pageButton("pageNext", "assets/ranking/next-bt2.png", cx + PAGE_BUTTON_X, +1);
    text(g, "ผู้เข้าร่วมเล่นทั้งหมด", cx, countY + 24, 26);

    // The first request, under the screen's overlay (made before the content). With no week in
    // list_week there is nothing to ask for: the screen stays as built, without the overlay.
    requestPage(entry, s);
    return g;
}

} // namespace screens::RankContent
