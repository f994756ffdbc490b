// What the tests on the GNOME Wayland test desktop share: its options and the windows our shell
// extension lists there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// A test suite sharing one GNOME Wayland test desktop, started with the options Options gives
// before its first test and stopped after its last, this process pointed at it (the
// accessibility library connects to one bus per process). Tests check Shared->started.
template <DesktopOptions (*Options)()>
class SharedGnomeDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Shared = new ScopedDesktop(Options());
        if (Shared->started)
            useDesktopHere(Shared->desktop);
    }
    static void TearDownTestSuite()
    {
        delete Shared;
        Shared = nullptr;
    }
    static inline ScopedDesktop* Shared = nullptr;
};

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

// The window of pid once the shell has stopped moving it (its frame still for a quarter of a
// second: the shell may still move an Xwayland window it already shows); an empty window when it
// kept moving or never showed within ten seconds.
inline shellwindows::Window settledWindowOf(const Desktop& d, pid_t pid)
{
    shellwindows::Window last;
    auto stillSince = std::chrono::steady_clock::now();
    bool settled = pollUntil(
        [&] {
            auto windows = shellWindowsOn(d);
            const shellwindows::Window* w = windowOf(windows, pid);
            if (!w)
                return false;
            const shellwindows::Rect &f = w->frame, &l = last.frame;
            if (last.id == 0 || f.x != l.x || f.y != l.y || f.width != l.width || f.height != l.height) {
                last = *w;
                stillSince = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - stillSince >= std::chrono::milliseconds(250);
        },
        10);
    return settled ? last : shellwindows::Window{};
}
