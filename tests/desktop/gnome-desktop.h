// What tests on the GNOME Wayland kind of test desktop use beyond desktop.h: its session bus,
// over which the shell and our extension answer.
#pragma once

#include "desktop.h"

#include <gio/gio.h>

// A new connection to the desktop's session bus; null when it cannot be made.
GDBusConnection* connectDesktopBus(const Desktop& d);
// Closes and frees a connection from connectDesktopBus.
void disconnectDesktopBus(GDBusConnection* bus);
