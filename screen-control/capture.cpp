// Screen capture: the display showing the target's largest window, only the target's windows,
// scaled, optionally marked with a crosshair, returned as a JPEG. Not built yet: a stopped session
// is refused, anything else answers an error.
#include "screen-control.h"

void doCapture(const json* id, const json&)
{
    if (Stopped)
        return fail(id, "stopped");
    fail(id, "not_implemented");
}
