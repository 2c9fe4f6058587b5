#include "member/SettingContent.h"

#include "app/appData.h"
#include "app/facebook.h"
#include "app/gameaudio.h"
#include "app/loading.h"
#include "app/utiltext.h"

#include "platform/core/Objects.h"
#include "platform/core/Widgets.h"
#include "platform/net/Facebook.h"
#include "platform/net/Http.h"

#include <memory>

namespace member::SettingContent {

using namespace platform;

namespace {

Check g_state = Check::profilePending;

// The art's switch, at half its pixel size as every picture here.
const SwitchLook SOUND_SWITCH{"assets/setting/switch-on.png", "assets/setting/switch-off.png",
                              "assets/setting/switch-knob.png", 58, 32};

struct Marks {
    Handle<Image> like, tick;
};

void showLiked(const Marks& m, bool liked) {
    if (Image* l = m.like.get()) l->isVisible = !liked;
    if (Image* t = m.tick.get()) t->isVisible = liked;
}

// The events of the settings' own login. The profile and the like go to appData on every answer;
// the overlay and the marks only while the screen that asked still shows.
FacebookHandler likeCheck(const app::screen::Entry& entry, std::shared_ptr<Marks> marks) {
    return [entry, marks](const FacebookEvent& e) {
        if (e.type == FacebookEvent::Type::Session) {
            if (e.phase == "login" && g_state == Check::profilePending)
                return rt().facebook().request(app::facebook::PROFILE_PATH);
            if (e.phase != "login" && entry.live()) app::loading::showLoad(false);
            return;
        }
        if (e.type != FacebookEvent::Type::Request) return;
        if (entry.live()) app::loading::showLoad(false);
        if (e.isError) return; // the like button stays and the profile keeps its values
        auto answer = parseJson(e.response);
        if (!answer) return;
        if (g_state == Check::profilePending) {
            if (!app::facebook::storeProfile(*answer)) return;
            if (entry.live()) app::loading::showLoad(true);
            g_state = Check::likePending;
            return rt().facebook().request("me/likes/" + app::appData().page_id);
        }
        const bool liked = app::facebook::liked(*answer);
        app::appData().likepage = liked;
        if (entry.live()) showLiked(*marks, liked);
    };
}

void onSound(const SwitchEvent& e) {
    app::appData().soundOnOff = e.isOn;
    if (e.isOn)
        app::gameaudio::introMusic();
    else
        app::gameaudio::_introStop();
}

Handle<Text> yellowLabel(const Handle<Group>& g, const std::string& text, float x, float y) {
    auto t = newText(g, text, x, y, app::appData().embedfont, 42);
    t->setScale(0.5f, 0.5f);
    t->setFillColor(1, 0.85f, 0.1f);
    return t;
}

} // namespace

Check state() {
    return g_state;
}

Handle<Group> create(const app::screen::Entry& entry) {
    app::AppData& a = app::appData();
    const float cx = float(a.xCo), cy = float(a.yCo);
    auto group = newGroup();
    auto header = newImage(group, "assets/setting/head-setting.png");
    header->setScale(0.5f, 0.5f);
    header->setPosition(cx, cy - 150);
    auto panel = newImage(group, "assets/bgpopup.png");
    panel->setScale(0.4f, 0.4f); // 0.8 of the other pictures' scale
    panel->setPosition(cx, cy - 40);

    // Labels on the panel's left half, their controls on its right half.
    const float soundY = cy - 75, likeY = cy - 15, labelX = cx - 58, controlX = cx + 56, halfWidth = 104;
    app::utiltext::fitWidth(yellowLabel(group, "Sound", labelX, soundY), halfWidth);
    auto sound = newSwitch(group, "soundSwitch", controlX, soundY, a.soundOnOff, SOUND_SWITCH);
    sound->onPress = onSound;
    sound->onRelease = onSound;

    app::utiltext::fitWidth(yellowLabel(group, "Like Page", labelX, likeY), halfWidth);
    auto marks = std::make_shared<Marks>();
    marks->like = newButton(group, {.id = "likebtn",
                                    .defaultFile = "assets/setting/like-button.png",
                                    .onEvent = [](const ButtonEvent& e) {
                                        // No press feedback and no check afterwards: the tick shows
                                        // on the next visit.
                                        if (e.phase == Phase::Ended)
                                            rt().device().openURL(app::appData().m_page);
                                    }});
    marks->like->setScale(0.5f, 0.5f);
    marks->like->setPosition(controlX, likeY);
    marks->tick = newImage(group, "assets/setting/checkbox.png");
    marks->tick->setScale(0.5f, 0.5f);
    marks->tick->setPosition(controlX, likeY);

    showLiked(*marks, false);
    if (!app::facebook::available()) return group; // no check: the like button stays
    app::loading::showLoad(true);
    g_state = Check::profilePending;
    rt().facebook().login(a.appId, likeCheck(entry, marks), a.permission);
    return group;
}

} // namespace member::SettingContent
