// The setup program's whole runs against a real browser on a test desktop, as the end-to-end tests
// on X11 and on GNOME Wayland drive them: its stages read to the end, a run the browser itself
// disturbed run again, the browsers of a profile stopped, the extension's card found in the tree.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop.h"

// The stages of a load and of a reload, in order.
extern const std::vector<std::string> LoadStages;
extern const std::vector<std::string> ReloadStages;

struct SetupRun {
    std::vector<std::string> stages;  // the "step" lines in order
    nlohmann::json last;              // the last line: done or an error
    int status = -1;
    double seconds = 0;  // from start to exit
};

struct SetupRunOptions {
    std::vector<std::string> env = {};                     // NAME=value for the program
    std::function<void(const std::string&)> onStage = {};  // called as each stage is announced
    pid_t* running = nullptr;                              // set to the program's pid while it runs
};

// Runs `program --install folder` on the desktop to its end.
SetupRun runSetup(Desktop& d, const std::string& program, const std::string& folder, const SetupRunOptions& o = {});
// A run nobody interferes with. On a loaded machine a browser may move the keyboard focus between
// its own windows by itself, or rebuild a window's accessible object, and the run then rightly
// stops with focus_changed, as it would for the person: one such run is run again, as the person
// would; any other outcome stands.
SetupRun runSetupUndisturbed(Desktop& d, const std::string& program, const std::string& folder,
                             const SetupRunOptions& o = {});

// Kills every browser process using this profile folder: a browser the setup program started
// detaches from everything and overwrites the environment the desktop marks its processes with.
void killBrowsersOf(const std::string& profile);
// Whether the browser's extensions page shows the card whose identifier line names the id, within
// fifteen seconds.
bool showsCard(pid_t browser, const std::string& id);
