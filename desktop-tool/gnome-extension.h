// Our GNOME Shell extension for this user: installed into the user's extensions folder and
// enabled in GNOME Shell's settings (or the reverse), and read back for the desktop check.
#pragma once

#include <string>
#include <vector>

struct ExtensionState {
    std::string folder;              // where this user's copy lives (or would)
    bool installed = false;          // its files are there
    bool enabled = false;            // listed in enabled-extensions, not in disabled-extensions
    bool userExtensionsOff = false;  // GNOME's disable-user-extensions switch is on
    bool settingsKnown = false;      // GNOME Shell's settings could be read at all
    bool shellAnswers = false;       // a GNOME Shell answers on the session bus
    unsigned serviceVersion = 0;     // the extension's service version, 0 when it does not answer
};

// Copies the extension's form for the installed GNOME Shell (43-44 or 45 and later) into the
// user's extensions folder and adds it to enabled-extensions, keeping every other entry. Each
// step done is added to done; false with problem set when something could not be done.
bool installShellExtension(std::vector<std::string>& done, std::string& problem);
// Takes it out of enabled-extensions (again keeping every other entry) and removes its folder.
bool uninstallShellExtension(std::vector<std::string>& done, std::string& problem);
ExtensionState readExtensionState();
