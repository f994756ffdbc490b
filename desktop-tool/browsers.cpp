// The browser table and the few questions asked about each browser: installed, profile present,
// running. Processes are read from /proc.
#include "browsers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

const std::vector<Browser>& knownBrowsers()
{
    // Google Chrome's channels share one system-wide folder; Brave and Vivaldi document none.
    static const std::vector<Browser> table = {
        {"Google Chrome",
         "google-chrome",
         "/etc/opt/chrome/native-messaging-hosts",
         {"google-chrome-stable", "google-chrome"},
         {"/opt/google/chrome/chrome"}},
        {"Chromium",
         "chromium",
         "/etc/chromium/native-messaging-hosts",
         {"chromium", "chromium-browser"},
         {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser"}},
        {"Google Chrome Beta",
         "google-chrome-beta",
         "/etc/opt/chrome/native-messaging-hosts",
         {"google-chrome-beta"},
         {"/opt/google/chrome-beta/chrome"}},
        {"Google Chrome Dev",
         "google-chrome-unstable",
         "/etc/opt/chrome/native-messaging-hosts",
         {"google-chrome-unstable"},
         {"/opt/google/chrome-unstable/chrome"}},
        {"Microsoft Edge",
         "microsoft-edge",
         "/etc/opt/edge/native-messaging-hosts",
         {"microsoft-edge-stable", "microsoft-edge"},
         {"/opt/microsoft/msedge/msedge"}},
        {"Brave",
         "BraveSoftware/Brave-Browser",
         "",
         {"brave-browser-stable", "brave-browser"},
         {"/opt/brave.com/brave/brave"}},
        {"Vivaldi", "vivaldi", "", {"vivaldi-stable", "vivaldi"}, {"/opt/vivaldi/vivaldi-bin"}},
    };
    return table;
}

std::string configHome()
{
    if (const char* config = getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return config;
    // A relative HOME would give the browser paths relative to wherever it runs.
    const char* home = getenv("HOME");
    return home && *home == '/' ? std::string(home) + "/.config" : "";
}

std::string userHostsDir(const Browser& b)
{
    std::string home = configHome();
    return home.empty() ? "" : home + "/" + b.userDir + "/NativeMessagingHosts";
}

static bool isExecutable(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

static std::string onPath(const char* command)
{
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && isExecutable(dir + "/" + command))
            return dir + "/" + command;
    return "";
}

std::string installedAt(const Browser& b)
{
    for (const char* command : b.commands)
        if (std::string found = onPath(command); !found.empty())
            return found;
    for (const char* program : b.programs)
        if (isExecutable(program))
            return program;
    return "";
}

bool present(const Browser& b)
{
    struct stat st {};
    std::string home = configHome();
    bool hasProfile = !home.empty() && stat((home + "/" + b.userDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return hasProfile || !installedAt(b).empty();
}

static std::string readProcFile(pid_t pid, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isBrowserProgram(const Browser& b, const std::string& exe)
{
    // A browser whose package was upgraded while it runs keeps the replaced file open: the kernel
    // then names its executable "<path> (deleted)".
    static const std::string Mark = " (deleted)";
    std::string path = exe.ends_with(Mark) ? exe.substr(0, exe.size() - Mark.size()) : exe;
    for (const char* program : b.programs)
        if (path == program)
            return true;
    return false;
}

// The browser's helpers run the same executable with --type=... (renderer, GPU, zygote).
static bool isHelperProcess(pid_t pid) { return readProcFile(pid, "cmdline").find("--type=") != std::string::npos; }

static bool ownedByUs(pid_t pid)
{
    struct stat st {};
    return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == geteuid();
}

std::vector<pid_t> runningPids(const Browser& b)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = (pid_t)atoi(entry->d_name);
        char exe[4096];
        ssize_t n = pid > 0 ? readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1) : -1;
        if (n > 0 && isBrowserProgram(b, std::string(exe, (size_t)n)) && ownedByUs(pid) && !isHelperProcess(pid))
            found.push_back(pid);
    }
    closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}
