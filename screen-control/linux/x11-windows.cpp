// Windows and displays in the logic's terms: the on-screen list front to back with owner pid,
// layer, alpha and frame bounds, and the RandR monitors, all in global points (root pixels minus
// the main display's origin; one point is one pixel).
#include "x11.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>

namespace x11 {

static const int OverrideRedirectLayer = 101;  // menus, tooltips, popups: above everything
static const int AboveLayer = 3;
static const int DockLayer = 20;
static const int NotificationLayer = 25;
static const int ClientSearchDepth = 3;        // window managers nest the client 1-2 levels deep

static Rect monitorRect(const XRRMonitorInfo& m)
{
    return {double(m.x), double(m.y), double(m.width), double(m.height)};
}

static bool containsOrigin(const XRRMonitorInfo& m)
{
    return m.x <= 0 && m.y <= 0 && m.x + m.width > 0 && m.y + m.height > 0;
}

// Index of the main display: the primary monitor, else (Xvfb marks none primary) the one
// containing the root's origin, else the first.
static int mainMonitor(const XRRMonitorInfo* m, int n)
{
    for (int i = 0; i < n; i++)
        if (m[i].primary)
            return i;
    for (int i = 0; i < n; i++)
        if (containsOrigin(m[i]))
            return i;
    return 0;
}

std::vector<DisplayEntry> displays(const Connection& c)
{
    std::vector<DisplayEntry> out;
    int n = 0;
    XRRMonitorInfo* m = c.hasRandr ? XRRGetMonitors(c.dpy, c.root, True, &n) : nullptr;
    if (!m || n == 0) {
        Screen* s = DefaultScreenOfDisplay(c.dpy);
        out.push_back({1, {0, 0, double(WidthOfScreen(s)), double(HeightOfScreen(s))}, 1});
        if (m)
            XRRFreeMonitors(m);
        return out;
    }
    int main = mainMonitor(m, n);
    Rect origin = monitorRect(m[main]);
    for (int k = 0; k < n; k++) {
        int i = k == 0 ? main : (k <= main ? k - 1 : k);
        Rect r = monitorRect(m[i]);
        out.push_back({uint32_t(m[i].name), {r.x - origin.x, r.y - origin.y, r.w, r.h}, 1});
    }
    XRRFreeMonitors(m);
    return out;
}

void globalOrigin(const Connection& c, double& x, double& y)
{
    x = y = 0;
    int n = 0;
    XRRMonitorInfo* m = c.hasRandr ? XRRGetMonitors(c.dpy, c.root, True, &n) : nullptr;
    if (m && n > 0) {
        Rect r = monitorRect(m[mainMonitor(m, n)]);
        x = r.x;
        y = r.y;
    }
    if (m)
        XRRFreeMonitors(m);
}

static std::vector<::Window> childrenOf(const Connection& c, ::Window w)
{
    ::Window rootReturn, parent, *kids = nullptr;
    unsigned int n = 0;
    std::vector<::Window> out;
    if (!XQueryTree(c.dpy, w, &rootReturn, &parent, &kids, &n))
        return out;
    out.assign(kids, kids + n);
    if (kids)
        XFree(kids);
    return out;
}

// Depth-first search for the window carrying WM_STATE: the client the window manager manages.
static ::Window findManaged(const Connection& c, ::Window w, int depth)
{
    if (hasProperty(c, w, WmState))
        return w;
    if (depth == 0)
        return 0;
    for (::Window kid : childrenOf(c, w))
        if (::Window found = findManaged(c, kid, depth - 1))
            return found;
    return 0;
}

::Window clientOf(const Connection& c, ::Window topLevel)
{
    ::Window client = findManaged(c, topLevel, ClientSearchDepth);
    return client ? client : topLevel;
}

static pid_t serverPid(const Connection& c, ::Window w)
{
    if (!c.hasXRes)
        return 0;
    XResClientIdSpec query{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(c.dpy, 1, &query, &count, &ids) != Success)
        return 0;
    pid_t pid = 0;
    for (long i = 0; i < count && pid <= 0; i++)
        pid = XResGetClientPid(&ids[i]);
    XResClientIdsDestroy(count, ids);
    return pid > 0 ? pid : 0;
}

static bool exists(const Connection& c, ::Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(c.dpy, w, &a) != 0;
}

pid_t windowPid(const Connection& c, ::Window client)
{
    if (auto pid = cardinal(c, client, NetWmPid, XA_CARDINAL); pid && *pid > 0)
        return pid_t(*pid);
    // The server maps an id to whichever client now holds its id range: a destroyed window's id
    // can name a newer, unrelated client.
    return exists(c, client) ? serverPid(c, client) : 0;
}

static bool hasAtom(const std::vector<unsigned long>& atoms, Atom a)
{
    for (unsigned long x : atoms)
        if (x == a)
            return true;
    return false;
}

// -1: a desktop window, left out of the list as the system's own list leaves it out.
static int layerOf(const Connection& c, ::Window client, bool overrideRedirect)
{
    if (overrideRedirect)
        return OverrideRedirectLayer;
    std::vector<unsigned long> types = cardinals(c, client, NetWmWindowType, XA_ATOM);
    if (hasAtom(types, c.atoms[NetWmWindowTypeDesktop]))
        return -1;
    if (hasAtom(types, c.atoms[NetWmWindowTypeDock]))
        return DockLayer;
    if (hasAtom(types, c.atoms[NetWmWindowTypeNotification]))
        return NotificationLayer;
    if (hasAtom(cardinals(c, client, NetWmState, XA_ATOM), c.atoms[NetWmStateAbove]))
        return AboveLayer;
    return 0;
}

// Compositing managers read the opacity from the frame; clients set it on their own window.
static std::optional<double> alphaOf(const Connection& c, ::Window frame, ::Window client)
{
    auto opacity = cardinal(c, frame, NetWmWindowOpacity, XA_CARDINAL);
    if (!opacity && client != frame)
        opacity = cardinal(c, client, NetWmWindowOpacity, XA_CARDINAL);
    if (!opacity)
        return std::nullopt;
    return double(*opacity & 0xFFFFFFFFul) / double(0xFFFFFFFFul);
}

static bool entryFor(const Connection& c, ::Window frame, double ox, double oy, WindowEntry& e)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(c.dpy, frame, &a) || a.map_state != IsViewable || a.c_class == InputOnly)
        return false;
    e.frame = frame;
    e.client = a.override_redirect ? frame : clientOf(c, frame);
    e.layer = layerOf(c, e.client, a.override_redirect);
    if (e.layer < 0)
        return false;
    e.alpha = alphaOf(c, frame, e.client);
    e.ownerPid = windowPid(c, e.client);
    e.bounds = {a.x - ox, a.y - oy, double(a.width + 2 * a.border_width),
                double(a.height + 2 * a.border_width)};
    return true;
}

bool windowList(const Connection& c, std::vector<WindowEntry>& out)
{
    out.clear();
    ::Window rootReturn, parent, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(c.dpy, c.root, &rootReturn, &parent, &kids, &n))
        return false;
    double ox, oy;
    globalOrigin(c, ox, oy);
    // XQueryTree lists the root's children bottom to top.
    for (unsigned int i = n; i-- > 0;) {
        WindowEntry e;
        if (entryFor(c, kids[i], ox, oy, e))
            out.push_back(e);
    }
    if (kids)
        XFree(kids);
    return true;
}

}  // namespace x11
