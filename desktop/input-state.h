// Inside the desktop library: the one lock over the input state (posts remembered, buttons, keys
// and modifiers held, keys borrowed). Every posting and typing function takes it; the release
// step takes it from whichever thread ends the program, and after it nothing more is posted.
#pragma once

#include <mutex>

namespace x11 {

std::recursive_mutex& inputLock();
// True once releaseEverything has run: posting and typing do nothing any more.
bool inputFinished();

}  // namespace x11
