#pragma once
// The heads-up display of a stage: plays left, score, time, club name and the touch hints. It only
// shows what it is told; the updates go to the display built last.
#include "platform/core/Display.h"

namespace play::interfaceGameLife {

platform::Handle<platform::Group> create();
void updateTime(int seconds);
void updateScore(long long points);

} // namespace play::interfaceGameLife
