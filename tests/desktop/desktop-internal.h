// What the test desktop's files share: desktop-start.cpp on top starts either kind, the X11 one
// (desktop.cpp, which also holds the processes and buses both kinds use) or GNOME on Wayland
// (gnome-desktop.cpp).
#pragma once

#include "desktop.h"

// Seconds of the monotonic clock.
double monotonic();
// Sleeps for a time in seconds.
void sleepSeconds(double seconds);
// The caller's environment less what describes its own session, and the state folder's
// runtime, configuration, cache and data folders.
void baseEnvironment(Desktop& d);
// Whether the process has ended (reaped when it is our child).
bool isGone(pid_t pid);
// Sets NAME=value in env, replacing an earlier value.
void setVar(std::vector<std::string>& env, const std::string& name, const std::string& value);
// Starts a child logging to the state folder's NAME.log; writeFd becomes its fd 3.
pid_t startChild(Desktop& d, const std::string& name, const std::vector<std::string>& argv, int writeFd = -1,
                 const std::vector<std::string>& env = {});
// Starts a process that reports readiness by writing one line to fd 3, and returns that line.
std::string startReporting(Desktop& d, const std::string& name, const std::vector<std::string>& argv, double timeout);
bool startSessionBus(Desktop& d, const DesktopOptions& o);
bool startAccessibilityBus(Desktop& d, const DesktopOptions& o);

// The X11 kind (desktop.cpp): Xvfb, the session and accessibility buses, the window manager.
bool startX11Session(Desktop& d, const DesktopOptions& o);
// Whether the window manager lists a window of pid among its clients. Some (KWin) take it on
// only after the application has drawn, and until then no client of the desktop sees it running.
// Without a client list on the root (no window manager, or one that keeps none) there is nothing
// to wait for.
bool x11ListsWindowOf(const Desktop& d, pid_t pid);

// The GNOME Wayland kind (gnome-desktop.cpp): everything after the state folder and the base
// environment, up to an idle shell with the overview closed and our extension answering.
bool startGnomeSession(Desktop& d, const DesktopOptions& o);
// Whether GNOME Shell shows a window of pid, placed where it stays (through our extension).
bool gnomeListsWindowOf(const Desktop& d, pid_t pid);
