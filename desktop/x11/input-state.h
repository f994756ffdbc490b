// Inside the desktop library: the one lock over the input state (posts remembered, buttons, keys
// and modifiers held, keys borrowed). Every posting and typing function takes it; the release
// step takes it from whichever thread ends the program, and after it nothing more is posted.
#pragma once

#include <mutex>

#include "x11.h"

namespace x11 {

std::recursive_mutex& inputLock();
// True once releaseEverything has run: posting and typing do nothing any more.
bool inputFinished();
// The two halves of releaseEverything that belong to the posting module (input.cpp): releasing
// every button and key this process holds down, and ending all posting afterwards.
void releaseHeld(const Connection& c);
void finishInput(const Connection& c);

}  // namespace x11
