// Running applications as the logic knows them: one per pid owning managed windows, named by
// its GTK application id, else its desktop-file id, else its window class; described by the
// matched .desktop file (GIO finds and localises it); activated through the window manager.
#include "x11.h"

#include "app-entries.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace x11 {

// Source indication "pager": window managers that refuse focus stealing from applications
// (indication 1) still honour a request made on the person's behalf.
static const long ActivationSourcePager = 2;

// One managed client: its process, the facts who it is is decided from, and whether it counts as
// an ordinary application window.
struct ClientInfo {
    ::Window window = 0;
    identity::Facts facts;
    bool regular = false;
};

static std::vector<::Window> managedClients(const Connection& c)
{
    std::vector<unsigned long> list = cardinals(c, c.root, NetClientList, XA_WINDOW);
    if (!list.empty() || hasProperty(c, c.root, NetSupportingWmCheck))
        return {list.begin(), list.end()};
    // Without an EWMH window manager: the viewable top-levels' clients.
    std::vector<WindowEntry> windows;
    std::vector<::Window> out;
    windowList(c, windows);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (it->layer == 0)
            out.push_back(it->client);
    return out;
}

static std::string windowClassOf(const Connection& c, ::Window w)
{
    XClassHint hint{};
    if (!XGetClassHint(c.dpy, w, &hint))
        return "";
    std::string cls = stringText(hint.res_class ? hint.res_class : "");
    XFree(hint.res_name);
    XFree(hint.res_class);
    return cls;
}

static bool isRegular(const Connection& c, ::Window w)
{
    std::vector<unsigned long> types = cardinals(c, w, NetWmWindowType, XA_ATOM);
    bool normal = types.empty() ||
                  std::find(types.begin(), types.end(), c.atoms[NetWmWindowTypeNormal]) != types.end() ||
                  std::find(types.begin(), types.end(), c.atoms[NetWmWindowTypeDialog]) != types.end();
    std::vector<unsigned long> state = cardinals(c, w, NetWmState, XA_ATOM);
    return normal && std::find(state.begin(), state.end(), c.atoms[NetWmStateSkipTaskbar]) == state.end();
}

// Collects what identity::resolve decides from.
static ClientInfo describeClient(const Connection& c, ::Window w)
{
    ClientInfo info;
    info.window = w;
    info.facts = apps::processFacts(windowPid(c, w));
    info.regular = isRegular(c, w);
    info.facts.windowClass = windowClassOf(c, w);
    if (auto gtkId = utf8Text(c, w, GtkApplicationId))
        info.facts.gtkApplicationId = *gtkId;
    return info;
}

std::vector<AppEntry> runningApps(const Connection& c)
{
    std::vector<ClientInfo> clients;
    for (::Window w : managedClients(c)) {
        ClientInfo info = describeClient(c, w);
        if (info.facts.pid <= 0)
            continue;
        auto same =
            std::find_if(clients.begin(), clients.end(), [&](auto& k) { return k.facts.pid == info.facts.pid; });
        if (same == clients.end())
            clients.push_back(info);
        else
            same->regular = same->regular || info.regular;
    }
    pid_t front = frontmostPid(c);
    std::vector<AppEntry> entries;
    for (const ClientInfo& info : clients) {
        entries.push_back(apps::describe(info.facts, info.regular));
        entries.back().active = info.facts.pid == front;
    }
    return entries;
}

std::optional<AppEntry> findApp(const Connection& c, const std::string& bundleId)
{
    for (AppEntry& app : runningApps(c))
        if (app.bundleId == bundleId)
            return app;
    return std::nullopt;
}

// The top-level holding a window that has the input focus.
static ::Window topLevelOf(const Connection& c, ::Window w)
{
    for (int depth = 0; depth < 64 && w && w != c.root; depth++) {
        ::Window rootReturn, parent = 0, *kids = nullptr;
        unsigned int n;
        if (!XQueryTree(c.dpy, w, &rootReturn, &parent, &kids, &n))
            return 0;
        if (kids)
            XFree(kids);
        if (parent == c.root)
            return w;
        w = parent;
    }
    return 0;
}

pid_t frontmostPid(const Connection& c, bool* named)
{
    bool activeNamed = hasProperty(c, c.root, NetActiveWindow);
    if (named)
        *named = activeNamed;
    if (activeNamed) {
        auto active = cardinal(c, c.root, NetActiveWindow, XA_WINDOW);
        if (!active || *active == 0)
            return 0;
        // openbox leaves the property naming a window after it was destroyed: where the window
        // manager lists the windows it manages, only one still listed counts.
        if (hasProperty(c, c.root, NetClientList)) {
            std::vector<unsigned long> managed = cardinals(c, c.root, NetClientList, XA_WINDOW);
            if (std::find(managed.begin(), managed.end(), *active) == managed.end())
                return 0;
        }
        return windowPid(c, ::Window(*active));
    }
    return focusOwner(c);
}

::Window focusTopLevel(const Connection& c)
{
    ::Window focus = 0;
    int revert;
    XGetInputFocus(c.dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return 0;
    return topLevelOf(c, focus);
}

pid_t focusOwner(const Connection& c)
{
    ::Window top = focusTopLevel(c);
    return top ? windowPid(c, clientOf(c, top)) : 0;
}

bool whileFocused(const Connection& c, pid_t owner, const std::function<void()>& post)
{
    if (!c.dpy || owner <= 0)
        return false;
    XGrabServer(c.dpy);
    bool focused = focusOwner(c) == owner;
    if (focused)
        post();
    // Fake input is handled before the next request, so the sync's reply means it was delivered.
    XSync(c.dpy, False);
    XUngrabServer(c.dpy);
    XFlush(c.dpy);
    return focused;
}

bool whileWindowFocused(const Connection& c, ::Window topLevel, const std::function<void()>& post)
{
    if (!c.dpy || !topLevel)
        return false;
    XGrabServer(c.dpy);
    bool focused = focusTopLevel(c) == topLevel;
    if (focused)
        post();
    XSync(c.dpy, False);
    XUngrabServer(c.dpy);
    XFlush(c.dpy);
    return focused;
}

::Window transientFor(const Connection& c, ::Window client)
{
    ::Window owner = 0;
    if (!c.dpy || !client || !XGetTransientForHint(c.dpy, client, &owner))
        return 0;
    return owner;
}

static void requestActivation(const Connection& c, ::Window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = c.atoms[NetActiveWindow];
    e.xclient.format = 32;
    e.xclient.data.l[0] = ActivationSourcePager;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(c.dpy, c.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void activate(const Connection& c, pid_t pid)
{
    // The lists run bottom to top: activating in that order leaves the topmost in front. Some
    // window managers keep only the list in mapping order.
    std::vector<unsigned long> order = cardinals(c, c.root, NetClientListStacking, XA_WINDOW);
    if (order.empty())
        order = cardinals(c, c.root, NetClientList, XA_WINDOW);
    if (!order.empty() || hasProperty(c, c.root, NetSupportingWmCheck)) {
        for (unsigned long w : order)
            if (windowPid(c, ::Window(w)) == pid)
                requestActivation(c, ::Window(w));
        XFlush(c.dpy);
        return;
    }
    // No window manager to ask: raise the application's windows and focus the topmost.
    ::Window top = 0;
    for (::Window w : managedClients(c))
        if (windowPid(c, w) == pid) {
            XRaiseWindow(c.dpy, w);
            top = w;
        }
    if (top)
        XSetInputFocus(c.dpy, top, RevertToParent, CurrentTime);
    XFlush(c.dpy);
}

}  // namespace x11
