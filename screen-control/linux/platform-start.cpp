// The platform layer's start: the one place where its parts are set up, in order, called from the
// program's entry before anything else runs (nothing is done before main).
#include "linux/loop.h"
#include "platform.h"

void startPlatform()
{
    static bool started;
    if (started)
        return;
    started = true;
    startProcessParts();
    joinDesktopToLoop();
    joinAccessibilityToLoop();
}
