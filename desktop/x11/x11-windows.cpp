// Windows and displays in the logic's terms: the on-screen list front to back with owner pid,
// layer, alpha and frame bounds, and the RandR monitors, all in global points (root pixels minus
// the main display's origin; one point is one pixel).
#include "x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/res.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <type_traits>

namespace x11 {

static const int OverrideRedirectLayer = 101;  // menus, tooltips, popups: above everything
static const int AboveLayer = 3;
static const int DockLayer = 20;
static const int NotificationLayer = 25;
static const int ClientSearchDepth = 3;  // window managers nest the client 1-2 levels deep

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
        Rect whole{0, 0, double(WidthOfScreen(s)), double(HeightOfScreen(s))};
        out.push_back({1, whole, 1, whole});
        if (m)
            XRRFreeMonitors(m);
        return out;
    }
    int main = mainMonitor(m, n);
    Rect origin = monitorRect(m[main]);
    for (int k = 0; k < n; k++) {
        int i = k == 0 ? main : (k <= main ? k - 1 : k);
        Rect r = monitorRect(m[i]);
        out.push_back({uint32_t(m[i].name), {r.x - origin.x, r.y - origin.y, r.w, r.h}, 1, r});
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

static bool running(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Finding a frame's client walks the frame's decoration windows, a dozen server round trips, so
// owners are remembered. Xlib hands out a client's window ids counting up, so an id comes back
// only after its creator has gone and another client took over its id range: a remembered owner
// is trusted while that process runs. The memory is dropped once it grows large.
static pid_t windowOwner(const Connection& c, ::Window top, bool overrideRedirect)
{
    static std::map<::Window, pid_t> owners;
    auto known = owners.find(top);
    if (known != owners.end() && running(known->second))
        return known->second;
    pid_t pid = windowPid(c, overrideRedirect ? top : clientOf(c, top));
    if (owners.size() >= 256)
        owners.clear();
    if (pid > 0)
        owners[top] = pid;
    return pid;
}

std::optional<TopLevelAt> topLevelAt(const Connection& c, int x, int y)
{
    ::Window top = 0;
    int wx = 0, wy = 0;
    if (!c.dpy || !XTranslateCoordinates(c.dpy, c.root, c.root, x, y, &wx, &wy, &top) || !top)
        return std::nullopt;
    XWindowAttributes a;
    if (!XGetWindowAttributes(c.dpy, top, &a))
        return std::nullopt;
    TopLevelAt at;
    at.frame = {double(a.x), double(a.y), double(a.width + 2 * a.border_width), double(a.height + 2 * a.border_width)};
    at.popup = a.override_redirect;
    at.owner = windowOwner(c, top, a.override_redirect);
    return at;
}

static bool hasAtom(const std::vector<unsigned long>& atoms, Atom a)
{
    for (unsigned long x : atoms)
        if (x == a)
            return true;
    return false;
}

// ---- The window list, walked in batches ----
// One request per window and property would cost a round trip each, dozens per list. The walk
// instead sends every request of a step at once through the connection's XCB side and then
// collects the replies: a handful of round trips whatever the number of windows. A window that
// vanishes mid-walk answers with an error, which reads as "not there".

// Frees an XCB reply or error when the scope ends.
template <typename T>
struct Reply {
    T* p = nullptr;
    Reply(T* reply, xcb_generic_error_t* error) : p(reply) { free(error); }
    ~Reply() { free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Waits for the reply to one request; an error reply reads as no reply.
template <typename T, typename Cookie>
static Reply<T> collect(T* (*replyOf)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* x,
                        Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    T* reply = replyOf(x, cookie, &error);
    return Reply<T>(reply, error);
}

static xcb_get_property_cookie_t askProperty(xcb_connection_t* x, ::Window w, Atom property, uint32_t words)
{
    return xcb_get_property(x, 0, xcb_window_t(w), xcb_atom_t(property), XCB_GET_PROPERTY_TYPE_ANY, 0, words);
}

// The 32-bit items of a property of the given type; empty when absent or of another type.
static std::vector<unsigned long> items(xcb_connection_t* x, xcb_get_property_cookie_t cookie, Atom type)
{
    auto r = collect(xcb_get_property_reply, x, cookie);
    std::vector<unsigned long> out;
    if (!r || r->type != type || r->format != 32)
        return out;
    auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.p));
    out.assign(v, v + xcb_get_property_value_length(r.p) / 4);
    return out;
}

static bool present(xcb_connection_t* x, xcb_get_property_cookie_t cookie)
{
    auto r = collect(xcb_get_property_reply, x, cookie);
    return r && r->type != XCB_NONE;
}

// The server's pid of each window's client comes from the X-Resource extension, asked in the
// same batch as the properties. A reply names each client by the base of its id range: a
// window's client is the one with the largest base at or below the window's id.
static std::optional<xcb_res_query_client_ids_cookie_t> askServerPids(const Connection& c, xcb_connection_t* x,
                                                                      const std::vector<::Window>& windows)
{
    if (!c.hasXRes || windows.empty())
        return std::nullopt;
    std::vector<xcb_res_client_id_spec_t> queries;
    for (::Window w : windows)
        queries.push_back({xcb_window_t(w), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
    return xcb_res_query_client_ids(x, uint32_t(queries.size()), queries.data());
}

// 0 where the server cannot tell (a remote client, no extension).
static std::vector<pid_t> serverPids(xcb_connection_t* x,
                                     const std::optional<xcb_res_query_client_ids_cookie_t>& cookie,
                                     const std::vector<::Window>& windows)
{
    std::vector<pid_t> pids(windows.size(), 0);
    if (!cookie)
        return pids;
    auto r = collect(xcb_res_query_client_ids_reply, x, *cookie);
    if (!r)
        return pids;
    std::vector<std::pair<::Window, pid_t>> clients;  // base of the id range, pid
    for (auto it = xcb_res_query_client_ids_ids_iterator(r.p); it.rem; xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            if (pid_t pid = pid_t(xcb_res_client_id_value_value(it.data)[0]); pid > 0)
                clients.push_back({::Window(it.data->spec.client), pid});
    for (size_t i = 0; i < windows.size(); i++) {
        ::Window best = 0;
        for (const auto& [base, pid] : clients)
            if (base <= windows[i] && base >= best)
                best = base, pids[i] = pid;
    }
    return pids;
}

// The server knows the process of a local client's connection; a window's own _NET_WM_PID is
// what the application wrote, which in a sandbox with its own process numbers names some other
// process here. The property stands in for clients the server cannot tell (remote ones). All
// three questions go in one round trip.
pid_t windowPid(const Connection& c, ::Window client)
{
    xcb_connection_t* x = XGetXCBConnection(c.dpy);
    auto attributes = xcb_get_window_attributes(x, xcb_window_t(client));
    auto ids = askServerPids(c, x, {client});
    auto property = askProperty(x, client, c.atoms[NetWmPid], 1);
    // The server maps an id to whichever client now holds its id range: a destroyed window's id
    // can name a newer, unrelated client.
    bool exists = bool(collect(xcb_get_window_attributes_reply, x, attributes));
    pid_t server = serverPids(x, ids, {client})[0];
    std::vector<unsigned long> own = items(x, property, XA_CARDINAL);
    if (!exists)
        return 0;
    if (server > 0)
        return server;
    return !own.empty() && pid_t(own[0]) > 0 ? pid_t(own[0]) : 0;
}

struct Walked {
    ::Window frame = 0;
    bool overrideRedirect = false;
    Rect bounds;                    // root pixels, border included
    ::Window client = 0;            // 0 while the search goes on
    std::vector<::Window> level;    // the search's windows at the current depth
    std::vector<::Window> parents;  // the parent of each window in level
};

// A frame keeps its client for life, so the client found inside it is remembered. The memory is
// checked along with the frame's own attributes: the client must still be managed and still sit
// in the window it was found in. A frame id that comes back for another frame (its creator gone,
// its id range reused) holds other windows, and the check fails; the frame is then searched again.
struct Recall {
    bool asked = false;
    Connection::Held held;
    xcb_get_property_cookie_t state{};
    xcb_query_tree_cookie_t tree{};
};

static Recall askRecall(const Connection& c, xcb_connection_t* x, ::Window frame)
{
    auto known = c.clientsOfFrames.find(frame);
    if (known == c.clientsOfFrames.end())
        return {};
    const Connection::Held& held = known->second;
    return {true, held, askProperty(x, held.client, c.atoms[WmState], 0), xcb_query_tree(x, xcb_window_t(held.client))};
}

// The remembered client if the check holds, else 0 and the memory of the frame is dropped.
static ::Window recalled(const Connection& c, xcb_connection_t* x, ::Window frame, const Recall& r)
{
    if (!r.asked)
        return 0;
    bool managed = present(x, r.state);
    auto tree = collect(xcb_query_tree_reply, x, r.tree);
    if (managed && tree && ::Window(tree->parent) == r.held.parent)
        return r.held.client;
    c.clientsOfFrames.erase(frame);
    return 0;
}

// The root's viewable children, bottom to top, with the clients remembered in them.
static bool viewableTopLevels(const Connection& c, xcb_connection_t* x, std::vector<Walked>& out)
{
    auto tree = collect(xcb_query_tree_reply, x, xcb_query_tree(x, xcb_window_t(c.root)));
    if (!tree)
        return false;
    const xcb_window_t* kids = xcb_query_tree_children(tree.p);
    int n = xcb_query_tree_children_length(tree.p);
    if (c.clientsOfFrames.size() > 4 * size_t(n) + 64)
        c.clientsOfFrames.clear();
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        Recall recall;
    };
    std::vector<Asked> asked(n);
    for (int i = 0; i < n; i++)
        asked[i] = {xcb_get_window_attributes(x, kids[i]), xcb_get_geometry(x, kids[i]), askRecall(c, x, kids[i])};
    for (int i = 0; i < n; i++) {
        auto a = collect(xcb_get_window_attributes_reply, x, asked[i].attributes);
        auto g = collect(xcb_get_geometry_reply, x, asked[i].geometry);
        ::Window remembered = recalled(c, x, kids[i], asked[i].recall);
        if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        Walked w;
        w.frame = kids[i];
        w.overrideRedirect = a->override_redirect;
        w.bounds = {double(g->x), double(g->y), double(g->width + 2 * g->border_width),
                    double(g->height + 2 * g->border_width)};
        w.client = w.overrideRedirect ? w.frame : remembered;
        w.level = {w.frame};
        w.parents = {c.root};
        out.push_back(std::move(w));
    }
    return true;
}

// The managed window inside each frame, searched a depth at a time for all frames together:
// at each depth every window is asked for WM_STATE and for its children in one batch.
static void findClients(const Connection& c, xcb_connection_t* x, std::vector<Walked>& walked)
{
    struct Asked {
        xcb_get_property_cookie_t state;
        xcb_query_tree_cookie_t tree;
    };
    for (int depth = 0; depth <= ClientSearchDepth; depth++) {
        bool deeper = depth < ClientSearchDepth;
        std::vector<std::vector<Asked>> asked(walked.size());
        for (size_t i = 0; i < walked.size(); i++)
            if (!walked[i].client)
                for (::Window w : walked[i].level)
                    asked[i].push_back({askProperty(x, w, c.atoms[WmState], 0),
                                        deeper ? xcb_query_tree(x, xcb_window_t(w)) : xcb_query_tree_cookie_t{}});
        for (size_t i = 0; i < walked.size(); i++) {
            std::vector<::Window> next, nextParents;
            for (size_t k = 0; k < asked[i].size(); k++) {
                bool managed = present(x, asked[i][k].state);
                if (managed && !walked[i].client) {
                    walked[i].client = walked[i].level[k];
                    if (depth > 0)
                        c.clientsOfFrames[walked[i].frame] = {walked[i].client, walked[i].parents[k]};
                }
                if (!deeper)
                    continue;
                auto tree = collect(xcb_query_tree_reply, x, asked[i][k].tree);
                if (!tree)
                    continue;
                const xcb_window_t* kids = xcb_query_tree_children(tree.p);
                int n = xcb_query_tree_children_length(tree.p);
                next.insert(next.end(), kids, kids + n);
                nextParents.insert(nextParents.end(), size_t(n), walked[i].level[k]);
            }
            walked[i].level = std::move(next);
            walked[i].parents = std::move(nextParents);
        }
    }
    for (Walked& w : walked)
        if (!w.client)
            w.client = w.frame;
}

// -1: a desktop window, left out of the list as the system's own list leaves it out.
static int layerFrom(const Connection& c, bool overrideRedirect, const std::vector<unsigned long>& types,
                     const std::vector<unsigned long>& states)
{
    if (overrideRedirect)
        return OverrideRedirectLayer;
    if (hasAtom(types, c.atoms[NetWmWindowTypeDesktop]))
        return -1;
    if (hasAtom(types, c.atoms[NetWmWindowTypeDock]))
        return DockLayer;
    if (hasAtom(types, c.atoms[NetWmWindowTypeNotification]))
        return NotificationLayer;
    if (hasAtom(states, c.atoms[NetWmStateAbove]))
        return AboveLayer;
    return 0;
}

static std::optional<double> alphaFrom(const std::vector<unsigned long>& frame,
                                       const std::vector<unsigned long>& client)
{
    // Compositing managers read the opacity from the frame; clients set it on their own window.
    const std::vector<unsigned long>& opacity = frame.empty() ? client : frame;
    if (opacity.empty())
        return std::nullopt;
    return double(opacity[0] & 0xFFFFFFFFul) / double(0xFFFFFFFFul);
}

// A window that draws its own decorations draws its shadow inside its own edges and names the
// margins (left, right, top, bottom): a point there shows the window below and a click there lands
// on it, so the window's bounds leave them out. Margins that leave nothing are ignored.
static Rect withoutShadow(Rect r, const std::vector<unsigned long>& margins)
{
    if (margins.size() != 4)
        return r;
    double left = double(margins[0]), right = double(margins[1]), top = double(margins[2]), bottom = double(margins[3]);
    if (left + right >= r.w || top + bottom >= r.h)
        return r;
    return {r.x + left, r.y + top, r.w - left - right, r.h - top - bottom};
}

// The properties of every client and frame in one batch, then the entries front to back.
static void describeAll(const Connection& c, xcb_connection_t* x, const std::vector<Walked>& walked, double ox,
                        double oy, std::vector<WindowEntry>& out)
{
    struct Asked {
        xcb_get_property_cookie_t types, states, frameOpacity, clientOpacity, pid, shadow;
    };
    std::vector<Asked> asked(walked.size());
    std::vector<::Window> clients;
    for (const Walked& w : walked)
        clients.push_back(w.client);
    auto ids = askServerPids(c, x, clients);
    for (size_t i = 0; i < walked.size(); i++) {
        ::Window client = walked[i].client, frame = walked[i].frame;
        asked[i] = {askProperty(x, client, c.atoms[NetWmWindowType], 64),
                    askProperty(x, client, c.atoms[NetWmState], 64),
                    askProperty(x, frame, c.atoms[NetWmWindowOpacity], 1),
                    askProperty(x, client, c.atoms[NetWmWindowOpacity], 1),
                    askProperty(x, client, c.atoms[NetWmPid], 1),
                    askProperty(x, client, c.atoms[GtkFrameExtents], 4)};
    }
    std::vector<pid_t> known = serverPids(x, ids, clients);
    std::vector<WindowEntry> entries;
    for (size_t i = 0; i < walked.size(); i++) {
        const Walked& w = walked[i];
        std::vector<unsigned long> types = items(x, asked[i].types, XA_ATOM);
        std::vector<unsigned long> states = items(x, asked[i].states, XA_ATOM);
        std::vector<unsigned long> frameOpacity = items(x, asked[i].frameOpacity, XA_CARDINAL);
        std::vector<unsigned long> clientOpacity = items(x, asked[i].clientOpacity, XA_CARDINAL);
        std::vector<unsigned long> pid = items(x, asked[i].pid, XA_CARDINAL);
        std::vector<unsigned long> shadow = items(x, asked[i].shadow, XA_CARDINAL);
        WindowEntry e;
        e.frame = w.frame;
        e.client = w.client;
        e.layer = layerFrom(c, w.overrideRedirect, types, states);
        if (e.layer < 0)
            continue;
        e.alpha = alphaFrom(frameOpacity, w.client != w.frame ? clientOpacity : std::vector<unsigned long>{});
        // The server's answer first, as windowPid explains; _NET_WM_PID where it has none.
        e.ownerPid = known[i] > 0 ? known[i] : !pid.empty() && pid_t(pid[0]) > 0 ? pid_t(pid[0]) : 0;
        e.bounds = withoutShadow({w.bounds.x - ox, w.bounds.y - oy, w.bounds.w, w.bounds.h}, shadow);
        entries.push_back(e);
    }
    out.assign(entries.rbegin(), entries.rend());
}

bool windowList(const Connection& c, std::vector<WindowEntry>& out)
{
    double ox, oy;
    globalOrigin(c, ox, oy);
    return windowList(c, out, ox, oy);
}

bool windowList(const Connection& c, std::vector<WindowEntry>& out, double ox, double oy)
{
    out.clear();
    xcb_connection_t* x = XGetXCBConnection(c.dpy);
    std::vector<Walked> walked;
    // XQueryTree lists the root's children bottom to top.
    if (!viewableTopLevels(c, x, walked))
        return false;
    findClients(c, x, walked);
    describeAll(c, x, walked, ox, oy, out);
    return true;
}

}  // namespace x11
