#pragma once
// Every sound of the game. Starting anything obeys soundOnOff; stopping never depends on it.
namespace app::gameaudio {

void init(); // collisionEffects, then backgroundMusic
void collisionEffects();
void _playeffect(int code); // 0 flipper, 10/20/50/100/200 bumpers, 1000 a goal, -1 the hold
void _playball(int code);   // 0 a new ball or ball set
void _playsound(int code);  // 1 start of the countdown, 0 end of time
void backgroundMusic();
void _backgroundStop();
void introMusic();
void _introStop();

} // namespace app::gameaudio
