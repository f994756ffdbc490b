// Writing, reading back and removing the native-messaging registration. Every change is recorded
// first, so a failure half way (a folder that cannot be written) puts back what was there.
#include "registration.h"

#include "browsers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

const char* const HostName = NATIVE_HOST_NAME;
static const std::string Origin = "chrome-extension://" COMPANION_EXTENSION_ID "/";
static const size_t MaxSocketPath = 103;  // what fits in a Unix socket address

// One file as it was before we touched it, or one folder we created.
struct Undo {
    std::string path;
    bool folder = false;                 // created by us: removed again
    std::optional<std::string> bytes;    // the file's earlier content; none: it did not exist
    mode_t mode = 0644;
};

static std::string manifestPath(const std::string& dir)
{
    return dir + "/" + HostName + ".json";
}

static std::string launcherPath(const std::string& dir)
{
    return dir + "/" + HostName + ".sh";
}

static std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

static bool isDirectory(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static std::string baseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- choosing folders ----

static bool namedFolder(const std::string& given, std::vector<HostsFolder>& out, std::string& error)
{
    char resolved[PATH_MAX];
    if (!realpath(given.c_str(), resolved) || !isDirectory(resolved)) {
        error = "the browser folder " + given + " does not exist or is not a folder";
        return false;
    }
    std::string dir = resolved;
    std::string base = baseName(dir);
    if (base != "NativeMessagingHosts" && base != "native-messaging-hosts")
        dir += "/NativeMessagingHosts";
    out.push_back({given, dir});
    return true;
}

static void addOnce(std::vector<HostsFolder>& out, const std::string& browser, const std::string& dir)
{
    for (const HostsFolder& f : out)
        if (f.dir == dir)
            return;
    out.push_back({browser, dir});
}

bool chooseFolders(bool system, bool removing, const std::vector<std::string>& named,
                   std::vector<HostsFolder>& out, std::string& error)
{
    out.clear();
    for (const std::string& given : named)
        if (!namedFolder(given, out, error))
            return false;
    if (!named.empty())
        return true;
    if (!system && configHome().empty()) {
        error = "neither HOME nor XDG_CONFIG_HOME is set, so the browsers' folders are unknown";
        return false;
    }
    for (const Browser& b : knownBrowsers()) {
        if (system && *b.systemHosts && (removing || !installedAt(b).empty()))
            addOnce(out, b.name, b.systemHosts);
        if (!system && (removing || present(b)))
            addOnce(out, b.name, userHostsDir(b));
    }
    if (out.empty() && !removing)
        error = "no Chromium-family browser is installed (Google Chrome, Chromium, Microsoft Edge, "
                "Brave, Vivaldi); install one, or name its profile folder with --browser-dir";
    return removing || !out.empty();
}

std::string socketProblem(const std::string& socket)
{
    if (socket.empty() || socket[0] != '/')
        return "the socket path must be absolute (start with /): " + socket;
    if (socket.size() > MaxSocketPath)
        return "the socket path is longer than " + std::to_string(MaxSocketPath) + " bytes";
    for (unsigned char c : socket)
        if (c < 0x20 || c == 0x7f)
            return "the socket path holds a control character";
    return "";
}

// ---- the two files ----

// A word the shell reads back exactly: single quotes, each ' written as '\''.
static std::string shellQuoted(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

static std::string launcherText(const std::string& socket, const std::string& hostProgram)
{
    return "#!/bin/sh\n"
           "# Starts Krelvo Ulmora's native-messaging host with the host application's socket.\n"
           "# Written by krelvo-ulmora-desktop register-browser; removed by unregister-browser.\n"
           "exec " + shellQuoted(hostProgram) + " --socket " + shellQuoted(socket) + " \"$@\"\n";
}

static std::string manifestText(const std::string& launcher)
{
    nlohmann::json manifest = {
        {"name", HostName},
        {"description", "Krelvo Ulmora: connects the companion extension to the desktop assistant"},
        {"path", launcher},
        {"type", "stdio"},
        {"allowed_origins", {Origin}},
    };
    return manifest.dump(2) + "\n";
}

// The words of the launcher's exec line, unquoted as the shell would.
static std::vector<std::string> execWords(const std::string& launcher)
{
    size_t at = launcher.find("\nexec ");
    std::vector<std::string> words;
    if (at == std::string::npos)
        return words;
    std::string word;
    bool quoted = false, inWord = false;
    for (size_t i = at + 6; i < launcher.size() && (quoted || launcher[i] != '\n'); i++) {
        char c = launcher[i];
        if (quoted && c != '\'')
            word += c;
        else if (c == '\'')
            quoted = !quoted, inWord = true;
        else if (c == '\\' && i + 1 < launcher.size())
            word += launcher[++i], inWord = true;
        else if (c == ' ' && inWord)
            words.push_back(word), word.clear(), inWord = false;
        else if (c != ' ')
            word += c, inWord = true;
    }
    if (inWord)
        words.push_back(word);
    return words;
}

static bool allowsCompanion(const nlohmann::json& manifest)
{
    const auto origins = manifest.find("allowed_origins");
    return origins != manifest.end() && origins->is_array() && origins->size() == 1 &&
           (*origins)[0] == Origin;
}

Registration readRegistration(const std::string& dir)
{
    Registration r;
    std::optional<std::string> text = readFile(manifestPath(dir));
    if (!text)
        return r;
    r.present = true;
    nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
    std::optional<std::string> launcher = readFile(launcherPath(dir));
    if (!manifest.is_object() || !launcher)
        return r;
    std::vector<std::string> words = execWords(*launcher);
    if (words.size() >= 3 && words[1] == "--socket") {
        r.host = words[0];
        r.socket = words[2];
    }
    r.sound = manifest.value("name", "") == HostName && manifest.value("path", "") == launcherPath(dir) &&
              allowsCompanion(manifest) && access(launcherPath(dir).c_str(), X_OK) == 0 &&
              !r.host.empty() && access(r.host.c_str(), X_OK) == 0;
    return r;
}

// ---- changes with undo ----

static bool makeFolders(const std::string& dir, std::vector<Undo>& undo, std::string& error)
{
    if (dir.empty() || isDirectory(dir))
        return true;
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(dir.substr(0, slash), undo, error))
        return false;
    if (mkdir(dir.c_str(), 0755) != 0) {
        error = "cannot create " + dir + ": " + strerror(errno);
        return false;
    }
    undo.push_back({dir, true, std::nullopt, 0});
    return true;
}

// Writes through a temporary file and a rename, so a browser never reads half a file.
static bool putFile(const std::string& path, const std::string& bytes, mode_t mode, std::string& error)
{
    std::string temporary = path + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size() &&
              fchmod(fd, mode) == 0;
    ok = fd >= 0 && close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    error = "cannot write " + path + ": " + strerror(errno);
    unlink(temporary.c_str());
    return false;
}

static void remember(const std::string& path, std::vector<Undo>& undo)
{
    struct stat st{};
    Undo u{path, false, readFile(path), 0644};
    if (stat(path.c_str(), &st) == 0)
        u.mode = st.st_mode & 07777;
    undo.push_back(u);
}

static void rollBack(std::vector<Undo>& undo)
{
    std::string ignored;
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        if (it->folder)
            rmdir(it->path.c_str());
        else if (it->bytes)
            putFile(it->path, *it->bytes, it->mode, ignored);
        else
            unlink(it->path.c_str());
    }
    undo.clear();
}

static bool writeOne(const HostsFolder& f, const std::string& socket, const std::string& hostProgram,
                     std::vector<Undo>& undo, std::string& error)
{
    if (!makeFolders(f.dir, undo, error))
        return false;
    remember(launcherPath(f.dir), undo);
    if (!putFile(launcherPath(f.dir), launcherText(socket, hostProgram), 0755, error))
        return false;
    remember(manifestPath(f.dir), undo);
    return putFile(manifestPath(f.dir), manifestText(launcherPath(f.dir)), 0644, error);
}

bool writeRegistrations(const std::vector<HostsFolder>& folders, const std::string& socket,
                        const std::string& hostProgram, std::vector<std::string>& done, std::string& error)
{
    std::vector<Undo> undo;
    for (const HostsFolder& f : folders) {
        if (!writeOne(f, socket, hostProgram, undo, error)) {
            rollBack(undo);
            done.clear();
            return false;
        }
        done.push_back(f.browser + ": " + manifestPath(f.dir));
    }
    return true;
}

static bool removeFile(const std::string& path, std::vector<Undo>& undo, std::string& error)
{
    remember(path, undo);
    if (!undo.back().bytes) {
        undo.pop_back();
        return true;
    }
    if (unlink(path.c_str()) == 0)
        return true;
    error = "cannot remove " + path + ": " + strerror(errno);
    return false;
}

bool removeRegistrations(const std::vector<HostsFolder>& folders, std::vector<std::string>& done,
                         std::string& error)
{
    std::vector<Undo> undo;
    for (const HostsFolder& f : folders) {
        if (!readRegistration(f.dir).present)
            continue;
        if (!removeFile(manifestPath(f.dir), undo, error) || !removeFile(launcherPath(f.dir), undo, error)) {
            rollBack(undo);
            done.clear();
            return false;
        }
        done.push_back(f.browser + ": " + manifestPath(f.dir));
    }
    return true;
}
