// Running applications described the same way on every desktop backend: who an application is
// (app-identity.h decides from facts a backend collects about one of its windows) and what its
// .desktop file says of it (GIO finds and localises the file).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "app-identity.h"

namespace apps {

struct AppEntry {
    pid_t pid = 0;
    std::string bundleId;                   // GTK application id, desktop-file id or window class
    std::optional<std::string> name;        // .desktop Name, else window class, else process name
    std::optional<std::string> bundlePath;  // the matched .desktop file
    std::optional<std::string> category;    // from the .desktop file's main category
    bool regular = false;                   // has a normal or dialog window shown in a task bar
    bool active = false;                    // owns the active window
};

// The facts of a process a window's backend cannot see: its cgroups and launch environment. The
// window's own facts (application id, class) are the backend's to fill in.
identity::Facts processFacts(pid_t pid);
// The .desktop file naming this window class in StartupWMClass; "" when none does. Reads every
// .desktop file: identity::resolve asks only when nothing else named the application.
std::string desktopFileForClass(const std::string& windowClass);
// The application a window of facts.pid belongs to, described from its .desktop file when one is
// known; windowClass names it when no file does, else the process's own name.
AppEntry describe(const identity::Facts& facts, bool regular);

}  // namespace apps
