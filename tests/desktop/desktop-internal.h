// What desktop.cpp shares with the desktop kinds kept in their own files (gnome-desktop.cpp).
#pragma once

#include "desktop.h"

// Sets NAME=value in env, replacing an earlier value.
void setVar(std::vector<std::string>& env, const std::string& name, const std::string& value);
// Starts a child logging to the state folder's NAME.log; writeFd becomes its fd 3.
pid_t startChild(Desktop& d, const std::string& name, const std::vector<std::string>& argv, int writeFd = -1,
                 const std::vector<std::string>& env = {});
// Starts a process that reports readiness by writing one line to fd 3, and returns that line.
std::string startReporting(Desktop& d, const std::string& name, const std::vector<std::string>& argv, double timeout);
bool startSessionBus(Desktop& d, const DesktopOptions& o);
bool startAccessibilityBus(Desktop& d, const DesktopOptions& o);

// The GNOME Wayland kind (gnome-desktop.cpp): everything after the state folder and the base
// environment, up to an idle shell with the overview closed and our extension answering.
bool startGnomeSession(Desktop& d, const DesktopOptions& o);
// Whether GNOME Shell shows a window of pid, placed where it stays (through our extension).
bool gnomeListsWindowOf(const Desktop& d, pid_t pid);
