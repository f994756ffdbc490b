// The native-messaging registration: for each chosen browser folder a host manifest that allows
// only the companion extension, and beside it a launcher that starts the native-messaging host
// with the host application's socket on its command line (the manifest itself carries no
// arguments). Writing and removing are all or nothing.
#pragma once

#include <string>
#include <vector>

// The name the companion extension connects to.
extern const char* const HostName;

// One folder of manifests and the browser it belongs to.
struct HostsFolder {
    std::string browser;  // "Chromium", or the folder people named
    std::string dir;      // the NativeMessagingHosts folder
};

// What a folder holds for us, read back.
struct Registration {
    bool present = false;  // our manifest is there
    bool sound = false;    // it allows the companion extension and its launcher starts a host
    std::string socket;    // the socket its launcher names
    std::string host;      // the host program its launcher starts
};

// Folders: every present browser's per-user folder, or every installed browser's system-wide
// folder (each once); when removing, every known one. named are profile folders people gave (a
// browser's user-data folder, or its NativeMessagingHosts folder itself), which replace the
// others; each must exist. False with error set.
bool chooseFolders(bool system, bool removing, const std::vector<std::string>& named, std::vector<HostsFolder>& out,
                   std::string& error);
// Empty when the socket path is usable by the host, else why not.
std::string socketProblem(const std::string& socket);
// Writes manifest and launcher into every folder, or, on any failure, leaves every folder as it
// was. Reports each written manifest through done. False with error set.
bool writeRegistrations(const std::vector<HostsFolder>& folders, const std::string& socket,
                        const std::string& hostProgram, std::vector<std::string>& done, std::string& error);
// Removes our manifest and launcher from every folder that has them; all or nothing, as above.
bool removeRegistrations(const std::vector<HostsFolder>& folders, std::vector<std::string>& done, std::string& error);
Registration readRegistration(const std::string& dir);
