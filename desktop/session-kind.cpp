// Telling the session apart from its environment variables; see session-kind.h.
#include "session-kind.h"

#include <strings.h>

#include <cstdlib>

static bool namesGnome(const std::string& desktops)
{
    for (size_t start = 0; start <= desktops.size();) {
        size_t end = desktops.find(':', start);
        if (end == std::string::npos)
            end = desktops.size();
        if (end - start == 5 && strncasecmp(desktops.c_str() + start, "GNOME", 5) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

SessionKind sessionKind(const SessionVariables& v)
{
    if (strcasecmp(v.sessionType.c_str(), "x11") == 0)
        return SessionKind::X11;
    bool wayland = strcasecmp(v.sessionType.c_str(), "wayland") == 0 || !v.waylandDisplay.empty();
    if (!wayland)
        return SessionKind::X11;
    return namesGnome(v.currentDesktop) ? SessionKind::GnomeWayland : SessionKind::OtherWayland;
}

static std::string variable(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

SessionKind sessionKindHere()
{
    return sessionKind({variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"), variable("XDG_CURRENT_DESKTOP")});
}

const char* sessionKindName(SessionKind kind)
{
    switch (kind) {
    case SessionKind::X11:
        return "x11";
    case SessionKind::GnomeWayland:
        return "gnome-wayland";
    case SessionKind::OtherWayland:
        return "other-wayland";
    }
    return "x11";
}
