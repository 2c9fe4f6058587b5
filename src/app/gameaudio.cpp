/*
 * Turns numeric codes from the game into sound files and runs the looping music. Effects go
 * through effect(), which reads soundOnOff at each call, so a changed setting counts from the next
 * sound on. Background and intro use separate channels and are stopped separately; playIntro in
 * appData records whether the intro layers are running.
 */
#include "app/gameaudio.h"

#include "app/appData.h"

#include "platform/core/Audio.h"
#include "platform/core/Runtime.h"
#include "platform/render/Assets.h"

#include <string>

namespace app::gameaudio {

using platform::rt;

namespace {
// SDL_mixer streams only one music at a time, and the two intro layers must start together and
// stay in step; so every bed is loaded whole and loops on a channel of its own.
constexpr int BACKGROUND_BED = 0, INTRO_BED_1 = 1, INTRO_BED_2 = 2;

std::string file(const char* name) {
    return rt().assets().pathOf(std::string("sounds/") + name);
}

void effect(const char* name) {
    if (app::appData().soundOnOff) rt().audio().playEffect(file(name));
}
} // namespace

// Effects are loaded whatever soundOnOff says, so turning sound on later finds them loaded; the
// music starts only if it is on.
void init() {
    collisionEffects();
    backgroundMusic();
}

void collisionEffects() {
    for (const char* name : {"flipperSound.mp3", "bumper10.mp3", "bumper20.mp3", "bumper50.mp3",
                             "bumper100.mp3", "bumper200.mp3", "goal.mp3", "goal2.mp3", "goal3.mp3",
                             "hold.mp3", "newball.mp3", "starttime.mp3", "endtime.mp3"})
        rt().audio().load(file(name));
}

void _playeffect(int code) {
    switch (code) {
    case 0:
        effect("flipperSound.mp3");
        break;
    case 10:
        effect("bumper10.mp3");
        break;
    case 20:
        effect("bumper20.mp3");
        break;
    case 50:
        effect("bumper50.mp3");
        break;
    case 100:
        effect("bumper100.mp3");
        break;
    case 200:
        effect("bumper200.mp3");
        break;
    case 1000: {
        // Tested here as well as in effect(), so no random number is drawn while sound is off.
        if (!app::appData().soundOnOff) break;
        static const char* goals[] = {"goal.mp3", "goal2.mp3", "goal3.mp3"};
        effect(goals[rt().random(0, 2)]);
        break;
    }
    case -1:
        effect("hold.mp3");
        break;
    // An unlisted code plays nothing.
    default:
        break;
    }
}

void _playball(int code) {
    if (code == 0) effect("newball.mp3");
}

void _playsound(int code) {
    if (code == 1) effect("starttime.mp3");
    if (code == 0) effect("endtime.mp3");
}

void backgroundMusic() {
    if (!app::appData().soundOnOff) return;
    rt().audio().playBeds({{BACKGROUND_BED, file("background.mp3")}});
}

void _backgroundStop() {
    rt().audio().stopBed(BACKGROUND_BED); // nothing when it was never started
}

void introMusic() {
    app::AppData& a = app::appData();
    // A second call while the intro runs does not restart it. With sound off the flag stays false,
    // so a later call can still start the music.
    if (a.playIntro || !a.soundOnOff) return;
    a.playIntro = true;
    rt().audio().playBeds({{INTRO_BED_1, file("intro1.mp3")}, {INTRO_BED_2, file("intro2.mp3")}});
}

void _introStop() {
    app::AppData& a = app::appData();
    if (!a.playIntro) return;
    rt().audio().stopBed(INTRO_BED_1);
    rt().audio().stopBed(INTRO_BED_2);
    // Clearing the flag lets introMusic start the layers again; without it the intro would play
    // only once.
    a.playIntro = false;
}

} // namespace app::gameaudio
