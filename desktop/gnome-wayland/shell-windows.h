// The client side of our GNOME Shell extension's window service (shell-extension/): on GNOME on
// Wayland only the compositor knows where windows are, whose they are and which is in front, so
// the extension answers that over the session bus and these calls read it.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shellwindows {

// Where the extension lives and what it answers as; shell-extension/ spells the same names.
extern const char* const ExtensionUuid;
extern const char* const BusName;
extern const char* const ObjectPath;
extern const char* const Interface;
extern const char* const NoSuchWindowError;  // the D-Bus error Activate answers for a gone window

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;  // global pixels, the virtual screen's top-left at 0,0
};

struct Window {
    uint64_t id = 0;  // the compositor's window id (also what its screen cast takes)
    pid_t pid = 0;    // 0 when the compositor does not know it
    std::string title;
    std::string wmClass;    // a Wayland client's app id, an X11 client's class
    std::string appId;      // the desktop-file id the shell matched, "" when none
    std::string type;       // "normal", "dialog", "popup_menu", ...
    Rect frame;             // what the window shows, its decorations included
    Rect buffer;            // what the client draws, client-side shadows included
    unsigned stacking = 0;  // 0 for the front window, counting backwards
    bool focus = false;
    bool minimized = false;
    bool shown = false;     // drawn now: placed, mapped, not minimized, on this workspace; a
                            // new window is listed a moment before it is placed and shown
    bool xwayland = false;  // an X11 client through Xwayland
    // The window this one is a dialog for (its parent, also one of another client's that a portal
    // was handed); 0 when none or when the extension running is older.
    uint64_t transientFor = 0;
};

struct Focus {
    uint64_t id = 0;  // 0: no window has the keyboard focus
    pid_t pid = 0;
    std::string title;
    std::string appId;  // the focused application's desktop-file id, "" when none
};

struct Monitor {
    int index = 0;
    Rect bounds;  // global pixels
    double scale = 1;
    bool primary = false;
};

// Every window, front to back. False with error set when the service does not answer (the
// extension is not installed, not enabled, or the shell is not GNOME's).
bool listWindows(GDBusConnection* bus, std::vector<Window>& windows, std::string& error);
// The focused window and the application in front. False with error set as above.
bool readFocus(GDBusConnection* bus, Focus& focus, std::string& error);
// Raises and focuses the window. False with error "no_such_window" when it is gone, or the
// service's error; focused says whether it held the focus right after.
bool activate(GDBusConnection* bus, uint64_t id, bool& focused, std::string& error);
// Every monitor in the compositor's order. False with error set as above.
bool listMonitors(GDBusConnection* bus, std::vector<Monitor>& monitors, std::string& error);
// Where the pointer is, in global pixels. False with error set as above.
bool pointer(GDBusConnection* bus, int& x, int& y, std::string& error);
// The service's interface version (2: monitors and the pointer are answered); 0 when it does not answer.
unsigned version(GDBusConnection* bus);
// Whether the shell's overview shows or is still animating away (windows are then not where
// their frames say); none when the service does not answer.
std::optional<bool> overviewShowing(GDBusConnection* bus);

}  // namespace shellwindows
