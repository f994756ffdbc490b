// Whether an application has read what the X server sent it: the bytes waiting unread in its
// connections to the server, from the kernel's socket diagnostics. An application reads the
// keymap when it reads the key press that follows a change, so a key is only changed again once
// nothing is waiting there.
#pragma once

#include <sys/types.h>

namespace x11 {

// Bytes waiting unread in the connections of process pid to the local X server of the display
// (":1", "unix:1.0"); -1 when that cannot be told: a display over TCP, a process of another user,
// no connection of the process to that server.
long unreadFromServer(pid_t pid, const char* displayName);

}  // namespace x11
