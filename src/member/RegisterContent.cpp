#include "member/RegisterContent.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "app/loading.h"
#include "app/popupgame.h"
#include "app/utiltext.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/core/Widgets.h"

#include <array>

namespace member::RegisterContent {

using namespace platform;
namespace campaign = app::campaign;

namespace {

// The inputs of the form built last: text fields on a device, plain texts in the simulator.
struct Inputs {
    std::array<Handle<DisplayObject>, 3> fields;
};
Inputs& inputs() {
    static Inputs current;
    return current;
}

size_t characters(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string textOf(const Handle<DisplayObject>& obj) {
    if (auto* f = dynamic_cast<TextField*>(obj.get())) return f->text();
    if (auto* t = dynamic_cast<Text*>(obj.get())) return t->text();
    return "";
}

bool onSimulator() {
    return rt().device().profile().environment == "simulator";
}

Handle<Text> yellowLabel(const Handle<Group>& g, const std::string& text, float x, float y) {
    auto t = newText(g, text, x, y, app::appData().embedfont, 42);
    t->setScale(0.5f, 0.5f);
    t->setFillColor(1, 0.85f, 0.1f);
    return t;
}

void checkPlay(const app::screen::Entry& entry) {
    campaign::checkgame(entry.reply<campaign::Answer>(
        [](const campaign::Answer& a) {
            if (a.accepted()) app::appData().countplay = a.str("count");
        },
        [](const campaign::Answer& a) {
            if (a.accepted()) {
                rt().scenes().gotoScene("team");
            } else if (!a.failed()) {
                // No play left: the prompt, on this screen without its inputs.
                app::popupgame::showrequest();
            }
            app::loading::showLoad(false);
        }));
}

void send(const app::screen::Entry& entry, const Values& v) {
    app::loading::showLoad(true);
    campaign::registerMember(v.firstname, v.lastname, v.phone,
                             entry.reply<campaign::Answer>(
                                 // The member exists on the server from now on, whichever screen shows.
                                 [entry](const campaign::Answer& a) {
                                     if (!a.accepted()) return;
                                     app::appData().register_ = "true";
                                     checkPlay(entry);
                                 },
                                 [](const campaign::Answer& a) {
                                     if (a.accepted()) {
                                         app::loading::showLoad(true);
                                     } else {
                                         app::loading::showLoad(false);
                                         // Refused: back home, without a message. Without an
                                         // answer the screen stays, without its inputs.
                                         if (!a.failed()) rt().scenes().gotoScene("home");
                                     }
                                 }));
}

void onNext(const app::screen::Entry& entry) {
    Inputs& in = inputs();
    if (onSimulator()) {
        const Values t = testValues();
        const std::string* values[] = {&t.firstname, &t.lastname, &t.phone};
        for (size_t i = 0; i < 3; ++i)
            if (auto* text = dynamic_cast<Text*>(in.fields[i].get())) text->setText(*values[i]);
    }
    const Values v{textOf(in.fields[0]), textOf(in.fields[1]), textOf(in.fields[2])};
    if (!valid(v)) return; // nothing happens: the player corrects the form
    clearKeyboard();
    send(entry, v);
}

} // namespace

bool valid(const Values& v) {
    return !v.firstname.empty() && !v.lastname.empty() && characters(v.phone) >= 10;
}

Values testValues() {
    return {"Somchai", "Jaidee", "0812345678"};
}

void clearKeyboard() {
    setKeyboardFocus({});
    for (Handle<DisplayObject>& f : inputs().fields) {
        platform::remove(f);
        f = {};
    }
}

Handle<Group> create(const app::screen::Entry& entry) {
    const app::AppData& a = app::appData();
    const float cx = float(a.xCo), cy = float(a.yCo);
    auto group = newGroup();
    auto place = [&](const char* path, float x, float y) {
        auto img = newImage(group, path);
        img->setScale(0.5f, 0.5f);
        img->setPosition(x, y);
        return img;
    };
    place("assets/winner/header-winner.png", cx, cy - 150);
    place("assets/bgpopup.png", cx, cy - 40);

    auto next = newButton(
        group,
        {.id = "btnsubmit", .defaultFile = "assets/bt-next.png", .onEvent = [entry](const ButtonEvent& e) {
             if (e.phase == Phase::Ended) onNext(entry);
         }});
    next->setScale(0.5f, 0.5f);
    next->setPosition(cx, cy + 85);

    // Three rows on the panel: a label on its left third, the input on the rest.
    const float rows[] = {cy - 95, cy - 55, cy - 5};
    const float labelX = cx - 95, fieldX = cx + 45, labelWidth = 100;
    app::utiltext::fitWidth(yellowLabel(group, "Name", labelX, rows[0]), labelWidth);
    app::utiltext::fitWidth(yellowLabel(group, "Surname", labelX, rows[1]), labelWidth);
    auto phoneLabel = app::utiltext::newCenteredMultilineText({"Telephone", "Number"}, a.embedfont, 42);
    group->insert(phoneLabel);
    phoneLabel->setScale(0.5f, 0.5f);
    phoneLabel->setPosition(labelX, rows[2] + 10); // the stack's origin is at its second line
    app::utiltext::loopGroup(phoneLabel,
                             [](const Handle<DisplayObject>& line) { line->setFillColor(1, 0.85f, 0.1f); });
    app::utiltext::fitWidth(phoneLabel, labelWidth);

    // The keyboard-dismiss layer lies over the whole form but under the inputs: while the keyboard
    // is up, a touch anywhere else only puts it away, and a touch on another input takes the
    // keyboard at once, so what is typed next goes there.
    auto dismiss = newRect(group, cx, cy, float(a.sWidth), float(a.sHeight));
    dismiss->alpha = 0.01f;
    dismiss->isVisible = false;
    auto hideKeyboard = [dismiss] {
        setKeyboardFocus({});
        if (auto* d = dismiss.get()) d->isVisible = false;
    };
    dismiss->onTouch = [hideKeyboard](const TouchEvent& e) {
        if (e.phase == Phase::Ended) hideKeyboard();
        return true;
    };
    dismiss->onTap = [](const TapEvent&) { return true; };

    Inputs& in = inputs();
    const char* ids[] = {"firstname", "lastname", "phone"};
    const char* samples[] = {"aaaaa", "bbbb", "ccccc"};
    for (size_t i = 0; i < 3; ++i) {
        if (onSimulator()) {
            auto t = newText(group, samples[i], fieldX, rows[i], a.embedfont, 25);
            t->id = ids[i];
            in.fields[i] = t;
            continue;
        }
        auto f = newTextField(group, fieldX, rows[i], 180, 25);
        f->id = ids[i];
        f->font = a.embedfont;
        f->numeric = i == 2;
        f->onEdit = [dismiss](const EditEvent& e) {
            if (e.type == EditEvent::Type::Began) {
                if (auto* d = dismiss.get()) d->isVisible = true;
            } else if (e.type == EditEvent::Type::Submitted) {
                // The layer stays: the next touch on the screen only hides it.
                setKeyboardFocus({});
            }
        };
        in.fields[i] = f;
    }
    return group;
}

} // namespace member::RegisterContent
