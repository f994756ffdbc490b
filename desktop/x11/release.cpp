// Giving back everything this process changed on the desktop's input, in the order that leaves
// the desktop as it was: first what the posting module holds down (input.cpp), then the keys the
// typing module borrowed (keymap.cpp). Both modules sit below this file; neither calls the other
// for it.
#include "input-state.h"
#include "input.h"
#include "keymap.h"

namespace x11 {

void releaseEverything(const Connection& c)
{
    std::lock_guard<std::recursive_mutex> lock(inputLock());
    if (!c.dpy || inputFinished())
        return;
    releaseHeld(c);
    restoreNow(c);
    finishInput(c);
}

}  // namespace x11
