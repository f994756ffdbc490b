// Keyboard input sources as XKB groups: which group is locked, how many there are, whether one
// types ASCII (judged by the key of A), and locking another.
#include "input-sources.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "keymap.h"

namespace x11 {

static int groupsOfKeyA(const Connection& c, XkbDescPtr xkb)
{
    int kc = keycodeOfVirtualKey(c, 0x00);
    return kc ? XkbKeyNumGroups(xkb, kc) : 0;
}

int currentSource(const Connection& c)
{
    XkbStateRec state;
    if (!c.dpy || XkbGetState(c.dpy, XkbUseCoreKbd, &state) != Success)
        return 0;
    return state.group + 1;
}

int sourceCount(const Connection& c)
{
    XkbDescPtr xkb = c.dpy ? XkbGetMap(c.dpy, XkbKeySymsMask, XkbUseCoreKbd) : nullptr;
    if (!xkb)
        return 0;
    int n = groupsOfKeyA(c, xkb);
    XkbFreeKeyboard(xkb, 0, True);
    return n;
}

bool sourceTypesAscii(const Connection& c, int source)
{
    XkbDescPtr xkb = c.dpy ? XkbGetMap(c.dpy, XkbKeySymsMask, XkbUseCoreKbd) : nullptr;
    if (!xkb)
        return false;
    int kc = keycodeOfVirtualKey(c, 0x00);
    bool ascii =
        kc && source >= 1 && source <= XkbKeyNumGroups(xkb, kc) && XkbKeySymEntry(xkb, kc, 0, source - 1) == XK_a;
    XkbFreeKeyboard(xkb, 0, True);
    return ascii;
}

void selectSource(const Connection& c, int source)
{
    if (!c.dpy || source < 1)
        return;
    XkbLockGroup(c.dpy, XkbUseCoreKbd, unsigned(source - 1));
    XFlush(c.dpy);
}

}  // namespace x11
