// The X11 side of the Linux backend: one connection with its atoms and error handling, and the
// desktop as the logic sees it: running applications, windows front to back, displays. Answers
// are in the logic's terms (pids, global points, layer numbers, alpha). The X types that show are
// the Connection the backend keeps and window ids (::Window): a window entry names its frame and
// client windows, and the calls about one window take or give its id.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app-entries.h"

namespace x11 {

// Atoms interned once per connection, indexed by this enum (names in x11-connection.cpp).
enum AtomId {
    NetSupportingWmCheck,
    NetClientList,
    NetClientListStacking,
    NetActiveWindow,
    NetWmPid,
    NetWmWindowType,
    NetWmWindowTypeNormal,
    NetWmWindowTypeDialog,
    NetWmWindowTypeDock,
    NetWmWindowTypeDesktop,
    NetWmWindowTypeNotification,
    NetWmState,
    NetWmStateAbove,
    NetWmStateSkipTaskbar,
    NetWmWindowOpacity,
    GtkApplicationId,
    GtkFrameExtents,
    WmState,
    Utf8String,
    NetWmName,
    AtomCount
};

struct Connection {
    Display* dpy = nullptr;
    ::Window root = 0;
    Atom atoms[AtomCount] = {};
    bool hasComposite = false;  // XComposite 0.2 or later
    bool hasShm = false;        // MIT-SHM (shared pixmaps not required) through a local socket
    bool hasXRes = false;       // X-Resource 1.2 (client pids)
    bool hasRandr = false;      // RandR 1.5 (monitors)
    // The window list's memory of which client window each frame holds, with the client's parent
    // when found; used by the one thread that uses the connection.
    struct Held {
        ::Window client = 0;
        ::Window parent = 0;
    };
    mutable std::map<::Window, Held> clientsOfFrames;
};

struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

struct WindowEntry {
    pid_t ownerPid = 0;           // 0 when neither the window nor the server knows it
    int layer = 0;                // 0 managed; 3 above; 20 dock; 25 notification; 101 popup
    std::optional<double> alpha;  // none: the window sets no opacity (opaque)
    Rect bounds;                  // the frame, decorations included, in global points; a shadow
                                  // the application draws around itself is left out
    ::Window frame = 0;           // the root's child
    ::Window client = 0;          // the application's own window inside the frame
};

struct DisplayEntry {
    uint32_t id = 0;   // the RandR monitor's name atom: stable while it exists
    Rect bounds;       // global points
    double scale = 1;  // one point is one pixel on X
    Rect rootBounds;   // root pixels
};

using AppEntry = apps::AppEntry;

// ---- The connection (x11-connection.cpp) ----

// Opens the display (null: $DISPLAY), interns the atoms and checks the extensions. Installs the
// process-wide error handlers on first use. False when the display does not open.
bool openConnection(Connection& c, const char* displayName = nullptr);
void closeConnection(Connection& c);
// What to do when the X server goes away; must not return. Default: end quietly with status 0.
void setServerLostHandler(void (*onLost)());
// X errors of the kinds a desktop in motion produces (a window vanished mid-walk) and the rest.
unsigned long expectedErrorCount();
unsigned long unexpectedErrorCount();
// Requests refused for access (BadAccess): a grab another client holds, read by grab probes.
unsigned long accessErrorCount();
// Unexpected and access errors of the connections this thread uses: how a thread checks a request
// of its own while other threads' requests may fail meanwhile.
unsigned long refusedOnThisThread();
// The errors of a vanished window or a request that does not match it (BadWindow, BadMatch, ...)
// on this thread's connections: how a thread learns that a request of its own did not apply.
unsigned long mismatchesOnThisThread();

// Property readers: absent, wrong type or a vanished window all read as nothing.
std::vector<unsigned long> cardinals(const Connection& c, ::Window w, AtomId property, Atom type);
std::optional<unsigned long> cardinal(const Connection& c, ::Window w, AtomId property, Atom type);
// A text property as UTF-8: UTF8_STRING as it stands, STRING through stringText.
std::optional<std::string> utf8Text(const Connection& c, ::Window w, AtomId property);
// The bytes of a STRING property (WM_CLASS, WM_NAME) as UTF-8. STRING is Latin-1 by definition,
// but toolkits commonly store UTF-8 there: valid UTF-8 is kept, anything else read as Latin-1.
std::string stringText(std::string_view bytes);
bool hasProperty(const Connection& c, ::Window w, AtomId property);

// ---- Windows and displays (x11-windows.cpp) ----

// Displays from RandR, the main display first (primary, else the one at the root's origin).
std::vector<DisplayEntry> displays(const Connection& c);
// Root coordinates of the main display's top left: global points are root pixels minus this.
void globalOrigin(const Connection& c, double& x, double& y);
// Viewable top-level windows front to back; desktop windows left out. False without a list.
bool windowList(const Connection& c, std::vector<WindowEntry>& out);
// The same with the main display's origin given, from displays read just before.
bool windowList(const Connection& c, std::vector<WindowEntry>& out, double originX, double originY);
// The application window inside a top-level frame (itself when it has no frame).
::Window clientOf(const Connection& c, ::Window topLevel);
// The owner of a client window: the process of its connection as the server knows it, else its
// _NET_WM_PID; 0 if unknown.
pid_t windowPid(const Connection& c, ::Window client);
// The topmost viewable top-level window at a root point, in one request instead of a walk of every
// window: its owner (0 when unknown), its frame in root pixels, and whether it is override-
// redirect (a popup menu, a tooltip). None when no window is there.
struct TopLevelAt {
    pid_t owner = 0;
    Rect frame;
    bool popup = false;
};
std::optional<TopLevelAt> topLevelAt(const Connection& c, int x, int y);

// ---- Applications (x11-apps.cpp) ----

// Applications owning managed windows, in the window manager's order, one per pid.
std::vector<AppEntry> runningApps(const Connection& c);
// The first application with this identifier; none when not running.
std::optional<AppEntry> findApp(const Connection& c, const std::string& bundleId);
// Owner of the active window; 0 when nothing is active. named tells whether the window manager
// names an active window at all (else the keyboard focus decides).
pid_t frontmostPid(const Connection& c, bool* named = nullptr);
// The top-level window (a child of the root: a frame, or an undecorated window) holding the
// keyboard focus; 0 when none.
::Window focusTopLevel(const Connection& c);
// Owner of the window holding the keyboard focus; 0 when none or unknown.
pid_t focusOwner(const Connection& c);
// Runs post (X requests only: it must not wait on another client) with the server grabbed when
// the keyboard focus belongs to owner, and waits until the server has handled it. While grabbed
// nobody can move the focus, so the events post makes reach owner's window and no other. False,
// with nothing posted, when the focus is elsewhere.
bool whileFocused(const Connection& c, pid_t owner, const std::function<void()>& post);
// The same for one top-level window (as focusTopLevel names it) instead of an owner's windows.
bool whileWindowFocused(const Connection& c, ::Window topLevel, const std::function<void()>& post);
// The window a dialog's client window is transient for (WM_TRANSIENT_FOR); 0 when none.
::Window transientFor(const Connection& c, ::Window client);
// Asks the window manager to show and activate every window of pid, back to front. Waits for
// nothing; what the window manager does with it is not checked.
void activate(const Connection& c, pid_t pid);

}  // namespace x11
