// Which backend a session's variables choose, as GNOME, Ubuntu, KDE, sway and X11 sessions (and
// terminals without a session) set them.
#include <gtest/gtest.h>

#include "session-kind.h"

// Checks the backend choice against a table of variable triples: display, session type, desktop
// name. Each row goes through sessionKind, and the results are compared by name, so that a failure
// prints words.
TEST(SessionKind, TheSessionsVariablesChooseTheBackend)
{
    struct Row {
        const char* name;
        SessionVariables v;
        SessionKind expected;
    };
    // An x11 type wins even where a Wayland display is set; with no type, the display alone is
    // enough for Wayland. GNOME has to be a whole entry of the colon-separated desktop list, in
    // either case: "ubuntu:GNOME" counts, "GNOMEish" does not.
    const Row rows[] = {
        {"GNOME on Wayland", {"wayland-0", "wayland", "GNOME"}, SessionKind::GnomeWayland},
        {"Ubuntu's GNOME on Wayland", {"wayland-0", "wayland", "ubuntu:GNOME"}, SessionKind::GnomeWayland},
        {"GNOME Classic on Wayland", {"wayland-0", "wayland", "GNOME-Classic:GNOME"}, SessionKind::GnomeWayland},
        {"lower-case desktop name", {"wayland-0", "wayland", "gnome"}, SessionKind::GnomeWayland},
        {"display without a session type", {"wayland-1", "", "GNOME"}, SessionKind::GnomeWayland},
        {"session type without a display", {"", "wayland", "GNOME"}, SessionKind::GnomeWayland},
        {"KDE Plasma on Wayland", {"wayland-0", "wayland", "KDE"}, SessionKind::OtherWayland},
        {"sway", {"wayland-1", "wayland", "sway"}, SessionKind::OtherWayland},
        {"a desktop whose name only starts with GNOME",
         {"wayland-0", "wayland", "GNOMEish"},
         SessionKind::OtherWayland},
        {"Wayland without a desktop name", {"wayland-0", "wayland", ""}, SessionKind::OtherWayland},
        {"GNOME on Xorg", {"", "x11", "GNOME"}, SessionKind::X11},
        {"a nested compositor's display in an X11 session", {"wayland-1", "x11", "GNOME"}, SessionKind::X11},
        {"Xfce", {"", "x11", "XFCE"}, SessionKind::X11},
        {"a terminal outside any session", {"", "tty", ""}, SessionKind::X11},
        {"nothing set", {"", "", ""}, SessionKind::X11},
    };
    // The std::string on one side makes this a comparison of characters, not of addresses.
    for (const Row& r : rows)
        EXPECT_EQ(sessionKindName(sessionKind(r.v)), std::string(sessionKindName(r.expected))) << r.name;
}
