/*
 * Gets the club list from the server, lets the player walk through it and sends the choice back.
 * create builds the widgets with an empty name and hidden arrows, then requests the list; onList
 * fills the shared State and shows the first club. An arrow press goes through step to apply,
 * which sets the index and the arrows and calls showClub. showClub also writes the club into the
 * app data, and sendChoice reads teamId from there, so the club on show is the one sent.
 */
#include "member/TeamContent.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "app/interactive.h"
#include "app/loading.h"
#include "app/utiltext.h"

#include "platform/core/Objects.h"
#include "platform/core/Widgets.h"

#include <algorithm>
#include <memory>

namespace member::TeamContent {

using namespace platform;
namespace campaign = app::campaign;

namespace {

constexpr float NAME_SCALE = 0.5f;
// The arrows' centres from the screen's centre as drawn for the 360-wide screen, their half width,
// the club panel's width and the room a text keeps from the arrows and the panel's rim.
constexpr float ARROW_X = 148, ARROW_HALF = 19, PANEL_W = 260, GAP = 6;

struct Club {
    std::string id, name, rank;
};

// What the content keeps between its buttons and its answers.
struct State {
    // Stays empty until an accepted list arrives; showClub and Next both test for that before
    // using a club.
    std::vector<Club> clubs;
    // Counts from 1, so the club shown is clubs[index - 1].
    int index = 1;
    float nameRoom = 0; // how wide a club's name may be
    Handle<Text> name, label;
    Handle<Image> left, right;
};

void showClub(State& s) {
    if (s.clubs.empty()) return;
    const Club& c = s.clubs[size_t(s.index - 1)];
    if (Text* t = s.name.get()) {
        t->setText(c.name);
        // Back to the base scale before fitting, so every name is fitted from the same start and
        // not from the previous name's scale.
        t->setScale(NAME_SCALE, NAME_SCALE);
        app::utiltext::fitWidth(s.name, s.nameRoom);
    }
    app::AppData& a = app::appData();
    a.teamId = c.id;
    a.teamName = c.name;
    a.teamRank = c.rank;
}

void apply(State& s, Shown shown) {
    s.index = shown.index;
    if (Image* l = s.left.get()) l->isVisible = shown.left;
    if (Image* r = s.right.get()) r->isVisible = shown.right;
    showClub(s);
}

std::vector<Club> clubsOf(const campaign::Answer& answer) {
    std::vector<Club> out;
    // Entries that are not objects are skipped, since value() throws on them; a missing field
    // reaches textOf as a JSON null, so the club is still listed.
    for (const nlohmann::json& t : answer.list("teams"))
        if (t.is_object())
            out.push_back({campaign::textOf(t.value("id_team", nlohmann::json())),
                           campaign::textOf(t.value("name_team", nlohmann::json())),
                           campaign::textOf(t.value("rank_team", nlohmann::json()))});
    return out;
}

void onList(State& s, const campaign::Answer& answer) {
    app::loading::showLoad(false);
    if (!answer.accepted()) return; // no club shown: Next does nothing
    s.clubs = clubsOf(answer);
    if (s.clubs.empty()) return;
    // The label is created visible and stays so until a list arrives; two or more clubs hide it, a
    // single one keeps it.
    if (Text* label = s.label.get()) label->isVisible = s.clubs.size() == 1;
    apply(s, first(int(s.clubs.size())));
}

Handle<Text> yellowText(const Handle<Group>& g, const std::string& text, float x, float y, float size) {
    auto t = newText(g, text, x, y, app::appData().embedfont, size);
    t->setScale(0.5f, 0.5f);
    t->setFillColor(1, 0.85f, 0.1f);
    return t;
}

void sendChoice(const app::screen::Entry& entry) {
    app::loading::showLoad(true);
    // Whatever the server says, the run starts: its refusal is not shown. Without an answer the
    // player may press Next again.
    campaign::selectteam(app::appData().teamId, entry.reply<campaign::Answer>([](const campaign::Answer& r) {
        app::loading::showLoad(false);
        if (!r.failed()) rt().scenes().gotoScene("game");
    }));
}

} // namespace

// The lower bound is checked last, so the index never ends below 1, even for an empty list. With 3
// clubs, +1 from 2 gives 3 and hides the right arrow, and -1 from 2 gives 1 and hides the left.
// With count 1 both checks apply and both arrows go.
Shown step(int index, int stepBy, int count) {
    Shown s{index + stepBy, true, true};
    if (s.index >= count) {
        s.index = count;
        s.right = false;
    }
    if (s.index <= 1) {
        s.index = 1;
        s.left = false;
    }
    return s;
}

Shown first(int count) {
    return {1, false, count > 1};
}

Handle<Group> create(const app::screen::Entry& entry) {
    const app::AppData& a = app::appData();
    const float cx = float(a.xCo), cy = float(a.yCo);
    auto s = std::make_shared<State>();
    auto group = newGroup();

    auto place = [&](const char* path, float x, float y) {
        auto img = newImage(group, path);
        img->setScale(0.5f, 0.5f);
        img->setPosition(x, y);
        return img;
    };
    place("assets/team/head-teamselect.png", cx, cy - 150);
    place("assets/team/bg-team.png", cx, cy - 70);

    auto arrow = [&](const char* id, const char* path, float x, int stepBy) {
        auto b =
            newButton(group, {.id = id, .defaultFile = path, .onEvent = [s, stepBy](const ButtonEvent& e) {
                                  if (e.phase != Phase::Ended) return;
                                  app::interactive::button(Handle<DisplayObject>(e.target));
                                  apply(*s, step(s->index, stepBy, int(s->clubs.size())));
                              }});
        b->setScale(0.5f, 0.5f);
        b->setPosition(x, cy - 70);
        b->isVisible = false;
        return b;
    };
    // On a 320-wide screen the arrows come in from the edges; the club name passes between them.
    const float arrowX = std::min(ARROW_X, float(a.sWidth) / 2 - ARROW_HALF - 2);
    s->right = arrow("btn_nextTeam", "assets/next-bt.png", cx + arrowX, +1);
    s->left = arrow("btn_backTeam", "assets/prev-bt.png", cx - arrowX, -1);
    // The space between the arrows' inner edges, less a gap at each end. On a 360-wide screen
    // arrowX is 148, giving 258 - 12 = 246; on a 320-wide one it is 139, giving 240 - 12 = 228.
    s->nameRoom = std::min(PANEL_W, 2 * (arrowX - ARROW_HALF)) - 2 * GAP;

    s->label = yellowText(group, "ทีมโปรดที่คุณเลือก", cx, cy + 2, 52);

    auto next = newButton(
        group,
        {.id = "btn_next", .defaultFile = "assets/bt-next.png", .onEvent = [s, entry](const ButtonEvent& e) {
             if (e.phase != Phase::Ended || s->clubs.empty()) return;
             app::interactive::button(Handle<DisplayObject>(e.target));
             showClub(*s);
             app::interactive::func([entry] { sendChoice(entry); });
         }});
    next->setScale(0.5f, 0.5f);
    next->setPosition(cx, cy + 50);

    auto note = app::utiltext::newCenteredMultilineText(
        {"ทีมที่คุณเลือกจะมีผลต่อคะแนน", "ในการเล่นเกมส์โดยคิดจากผลการแข่งขัน", "พรีเมียร์ลีกของสัปดาห์นั้น"}, a.embedfont, 43);
    group->insert(note);
    note->setScale(0.5f, 0.5f);
    note->setPosition(cx, cy + 130);
    app::utiltext::loopGroup(note, [](const Handle<DisplayObject>& line) { line->setFillColor(1, 1, 1); });
    app::utiltext::fitWidth(note, float(a.sWidth) - 16);

    s->name = newText(group, "", cx, cy - 70, a.embedfont, 52);
    s->name->setScale(NAME_SCALE, NAME_SCALE);
    s->name->setFillColor(1, 1, 1);

    // The request goes out last, when every handle in the state is set, so onList finds its
    // widgets however soon the answer comes.
    app::loading::showLoad(true);
    campaign::listteam(
        entry.reply<campaign::Answer>([s](const campaign::Answer& answer) { onList(*s, answer); }));
    return group;
}

} // namespace member::TeamContent
