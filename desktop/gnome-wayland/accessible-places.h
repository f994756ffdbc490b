// Accessibility coordinates on GNOME on Wayland. A Wayland client does not know where its windows
// are, so every toolkit answers extents relative to its own window even when asked for screen
// coordinates, and takes hit-test points the same way. The window's global place comes from our
// shell extension; what the toolkit counts from differs: GTK 3 from its buffer (client-side
// shadows included), GTK 4, Qt 5 and Chromium from the frame. Xwayland clients answer in X11
// screen coordinates, which are already global.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "atspi.h"
#include "shell-windows.h"

namespace accessibleplaces {

// What a toolkit's window-relative coordinates count from.
enum class Origin {
    Buffer,  // the buffer's top-left (GTK 3: its shadows are part of its window)
    Frame,   // the frame's top-left (GTK 4, Qt 5, Chromium)
    Global,  // nothing to add: an Xwayland client answers global coordinates
};

// The origin of an application's toolkit, from the names it gives AT-SPI (ToolkitName and
// ToolkitVersion of its application object). None for a toolkit whose origin was never measured:
// the caller answers an error then, never a guess.
std::optional<Origin> originOf(const std::string& toolkitName, const std::string& toolkitVersion, bool xwayland);

struct Point {
    int x = 0, y = 0;
};

// Whether the toolkit's own hit test is passed over for one by extents: GTK 4.8 on Wayland answers
// its hit test with nothing at most points of a button whose extents hold the point (measured as
// screen and as window coordinates), while its extents are right.
bool hitTestByExtents(const std::string& toolkitName, const std::string& toolkitVersion, bool xwayland);

// The global point a window's toolkit counts from.
Point originPoint(const shellwindows::Window& window, Origin origin);
// Window-relative extents to global ones, and a global point to the window-relative one a hit test
// takes.
atspi::Box toGlobal(const atspi::Box& windowRelative, Point origin);
Point toWindow(int globalX, int globalY, Point origin);

// An AT-SPI top-level as the toolkit describes it: its process, its name (the window title) and
// its window-relative size.
struct TopLevel {
    pid_t pid = 0;
    std::string title;
    int width = 0, height = 0;
};

// The shown window of the extension's list that is the top-level: same pid, then the same title,
// then, of several alike, the one whose rectangle the toolkit counts from has the top-level's
// size. None with error "no_window" when no shown window of the pid fits, "ambiguous_window" when
// several still do (two windows of one process with one title and one size cannot be told apart).
std::optional<size_t> matchWindow(const std::vector<shellwindows::Window>& windows, const TopLevel& topLevel,
                                  Origin origin, std::string& error);

// ---- On the desktop: the accessibility bus and the extension on the session bus ----

// Where an accessible object's window is and what its toolkit counts from.
struct Placement {
    shellwindows::Window window;
    Origin origin = Origin::Frame;
    Point originPoint;
    bool byExtents = false;  // hitTestByExtents
};

// The placement of the window an object is in. False with error set: "no_object" for a null one,
// "no_window" (also for a top-level that is not showing) or "ambiguous_window" as above, "unknown_toolkit: NAME VERSION", or why the extension or the
// accessibility bus did not answer.
bool placementOf(GDBusConnection* bus, const atspi::Ref& object, Placement& placement, std::string& error);
// An object's extents in global pixels. None with error set as above, or "no_extents".
std::optional<atspi::Box> globalExtents(GDBusConnection* bus, const atspi::Ref& object, std::string& error);
// The deepest object at a global point: the front shown window there names the application and
// its top-level, whose toolkit is asked at the window-relative point, one level at a time (GTK 4:
// by extents). Null with error empty when no window or object is there (also over a popup menu's
// window, whose items this does not place yet), null with error set when one could not be asked.
atspi::Ref objectAt(GDBusConnection* bus, int x, int y, std::string& error);

}  // namespace accessibleplaces
