// Which desktop backend a program should use, told from the variables a session sets for its
// programs. X11 and GNOME on Wayland each have a backend; other Wayland desktops have none yet.
#pragma once

#include <string>

enum class SessionKind { X11, GnomeWayland, OtherWayland };

struct SessionVariables {
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string sessionType;     // XDG_SESSION_TYPE
    std::string currentDesktop;  // XDG_CURRENT_DESKTOP, a colon-separated list
};

// The backend for a session with these variables. An explicit "x11" session type wins over a
// stray WAYLAND_DISPLAY (a nested compositor in an X11 session); otherwise a Wayland session is
// one whose type says so or that names a display, and it is GNOME's when the desktop list names
// GNOME (Ubuntu's "ubuntu:GNOME" too). Everything else is X11, whose backend reports a missing
// display itself.
SessionKind sessionKind(const SessionVariables& v);
// The same for this process's environment.
SessionKind sessionKindHere();
// "x11", "gnome-wayland" or "other-wayland", for messages and logs.
const char* sessionKindName(SessionKind kind);
