// What the tests on the GNOME Wayland test desktop share: its options and the windows our shell
// extension lists there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gnome-desktop.h"
#include "shell-windows.h"

// A GNOME Wayland test desktop with the fixture started with fixtureArgs; a minute to start
// (gnome-shell takes about a second idle, many on a loaded machine).
inline DesktopOptions gnomeWaylandOptions(std::vector<std::string> fixtureArgs = {})
{
    DesktopOptions o;
    o.kind = DesktopKind::GnomeWayland;
    o.fixtureArgs = std::move(fixtureArgs);
    o.timeout = 60;
    return o;
}

// Every window the extension lists, or none with a failed expectation saying why it could not.
inline std::vector<shellwindows::Window> shellWindowsOn(const Desktop& d)
{
    std::vector<shellwindows::Window> windows;
    std::string error;
    GDBusConnection* bus = connectDesktopBus(d);
    EXPECT_TRUE(bus) << "no connection to the desktop's session bus";
    if (bus) {
        EXPECT_TRUE(shellwindows::listWindows(bus, windows, error)) << error;
        disconnectDesktopBus(bus);
    }
    return windows;
}

// The first window the extension lists for pid; null when there is none.
inline const shellwindows::Window* windowOf(const std::vector<shellwindows::Window>& windows, pid_t pid)
{
    auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.pid == pid; });
    return it == windows.end() ? nullptr : &*it;
}

// The fixture's window as the shell lists it; an empty window when it is not listed.
inline shellwindows::Window fixtureWindowOn(const Desktop& d)
{
    auto windows = shellWindowsOn(d);
    const shellwindows::Window* w = windowOf(windows, d.fixturePid);
    return w ? *w : shellwindows::Window{};
}
