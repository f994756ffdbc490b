// The Chromium-family browsers the tool knows on Linux: where each keeps its per-user profile and
// reads system-wide native-messaging manifests, how to tell that it is installed, and its running
// browser process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct Browser {
    const char* name;                   // as people know it
    const char* userDir;                // profile folder under $XDG_CONFIG_HOME
    const char* systemHosts;            // system-wide manifest folder; "" when it reads none
    std::vector<const char*> commands;  // names on PATH
    std::vector<const char*> programs;  // the main executable, as /proc/PID/exe names it
};

// Every known browser, in the order the desktop helpers prefer them: Google Chrome, Chromium,
// then the others.
const std::vector<Browser>& knownBrowsers();

// $XDG_CONFIG_HOME, else $HOME/.config, each only when absolute; "" when neither is.
std::string configHome();
// The browser's per-user manifest folder: <config home>/<userDir>/NativeMessagingHosts.
std::string userHostsDir(const Browser& b);

// Where the browser's command or program is found; "" when it is not installed.
std::string installedAt(const Browser& b);
// True when the browser is installed or has a profile folder of this user.
bool present(const Browser& b);
// True when exe (as /proc/PID/exe names it) is the browser's program, also once its package was
// upgraded under the running browser and the path carries the kernel's " (deleted)" mark.
bool isBrowserProgram(const Browser& b, const std::string& exe);
// The browser processes (not their helpers) of this user, oldest first; empty when none runs.
std::vector<pid_t> runningPids(const Browser& b);
