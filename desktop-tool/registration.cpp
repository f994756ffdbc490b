// Writing, reading back and removing the native-messaging registration. Both files are built and
// checked for every folder before anything is touched, and every change is recorded first, so a
// failure half way (a folder that cannot be written) puts back what was there.
#include "registration.h"

#include "browsers.h"
#include "folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

const char* const HostName = NATIVE_HOST_NAME;
static const std::string Origin = "chrome-extension://" COMPANION_EXTENSION_ID "/";
static const size_t MaxSocketPath = 103;  // what fits in a Unix socket address

static const std::string ManifestName = std::string(HostName) + ".json";
static const std::string LauncherName = std::string(HostName) + ".sh";

// One folder of the run, opened, with the two files it is to hold.
struct Target {
    const HostsFolder* folder;
    OpenFolder open;
    std::vector<int> made;  // folders made on the way down, each still open
    std::string launcher;
    std::string manifest;
};

// One file as it was before we touched it, or one folder we made; dir stays open until the end.
struct Undo {
    const Identity* as;
    int dir;
    std::string name;
    bool folder = false;               // made by us: removed again
    std::optional<std::string> bytes;  // the file's earlier content; none: it did not exist
    mode_t mode = 0644;
};

static std::string manifestPath(const std::string& dir) { return dir + "/" + ManifestName; }

static std::string launcherPath(const std::string& dir) { return dir + "/" + LauncherName; }

// Reading back never follows a link in the file's own name and never waits on a FIFO.
static std::optional<std::string> readFile(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    int dir = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::optional<std::string> bytes;
    mode_t mode = 0;
    std::string ignored;
    if (dir >= 0 && !readFileAt(dir, path.substr(slash + 1), &bytes, &mode, ignored))
        bytes.reset();
    if (dir >= 0)
        close(dir);
    return bytes;
}

static bool isDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static std::string baseName(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- choosing folders ----

// The folder is not resolved here: links in it are followed step by step when it is opened, so
// that whose folders they pass through is known.
static bool namedFolder(const std::string& given, std::vector<HostsFolder>& out, std::string& error)
{
    char cwd[PATH_MAX];
    if (!isDirectory(given) || (given[0] != '/' && !getcwd(cwd, sizeof cwd))) {
        error = "the browser folder " + given + " does not exist or is not a folder";
        return false;
    }
    std::string dir = given[0] == '/' ? given : std::string(cwd) + "/" + given;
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

bool chooseFolders(bool system, bool removing, const std::vector<std::string>& named, std::vector<HostsFolder>& out,
                   std::string& error)
{
    out.clear();
    for (const std::string& given : named)
        if (!namedFolder(given, out, error))
            return false;
    if (!named.empty())
        return true;
    if (!system && configHome().empty()) {
        const char* home = getenv("HOME");
        error = home && *home ? "HOME is not an absolute path (" + std::string(home) +
                                    "), so the browsers' "
                                    "folders are unknown"
                              : "neither HOME nor XDG_CONFIG_HOME is set, so the browsers' folders are unknown";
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

// The length of the UTF-8 sequence that lead starts, 0 for a byte no sequence starts with.
static size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    return lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
}

// Well-formed UTF-8: no stray continuation bytes, no over-long forms, no surrogates, at most
// U+10FFFF. JSON text, and so a manifest, can hold nothing else.
static bool isUtf8(const std::string& text)
{
    static const char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < text.size();) {
        size_t n = sequenceLength((unsigned char)text[i]);
        if (n == 0 || i + n > text.size())
            return false;
        char32_t c = n == 1 ? (unsigned char)text[i] : (unsigned char)text[i] & (0x7f >> n);
        for (size_t k = 1; k < n; k++) {
            unsigned char b = (unsigned char)text[i + k];
            if ((b & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (b & 0x3f);
        }
        if (c < Least[n] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
        i += n;
    }
    return true;
}

// Empty when a manifest can name this launcher, else why not.
static std::string launcherPathProblem(const std::string& launcher)
{
    if (launcher.empty() || launcher[0] != '/')
        return "the launcher path " + launcher + " is not absolute";
    if (!isUtf8(launcher))
        return "the folder " + launcher.substr(0, launcher.find_last_of('/')) +
               " has a name that is not UTF-8 text, which a browser's manifest cannot hold; rename it "
               "or name another folder with --browser-dir";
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
           "exec " +
           shellQuoted(hostProgram) + " --socket " + shellQuoted(socket) + " \"$@\"\n";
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
    return origins != manifest.end() && origins->is_array() && origins->size() == 1 && (*origins)[0] == Origin;
}

// json::value throws when the field holds another type; a manifest someone edited may.
static std::string textField(const nlohmann::json& manifest, const char* key)
{
    const auto field = manifest.find(key);
    return field != manifest.end() && field->is_string() ? field->get<std::string>() : "";
}

// The manifest names the launcher by its path with links resolved, which may differ in text from
// the folder the check was given (a home reached through a link).
static bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    return !a.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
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
    r.sound = textField(manifest, "name") == HostName && sameFile(textField(manifest, "path"), launcherPath(dir)) &&
              allowsCompanion(manifest) && access(launcherPath(dir).c_str(), X_OK) == 0 && !r.host.empty() &&
              access(r.host.c_str(), X_OK) == 0;
    return r;
}

// ---- changes with undo ----

static void closeTargets(std::vector<Target>& targets)
{
    for (Target& t : targets) {
        closeFolder(t.open);
        for (int fd : t.made)
            close(fd);
    }
}

// The folder every file of t goes into: the last one made, else the one opened.
static int hostsFd(const Target& t) { return t.made.empty() ? t.open.fd : t.made.back(); }

static void rollBack(std::vector<Undo>& undo)
{
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        if (!actAs(*it->as))
            continue;
        if (it->folder)
            unlinkat(it->dir, it->name.c_str(), AT_REMOVEDIR);
        else if (it->bytes)
            writeFileAt(it->dir, it->name, *it->bytes, it->mode);
        else
            unlinkat(it->dir, it->name.c_str(), 0);
    }
    actAsSelf();
    undo.clear();
}

// Opens every folder of the run and builds its two files; nothing is touched yet.
static bool prepare(const std::vector<HostsFolder>& folders, const std::string& socket, const std::string& hostProgram,
                    std::vector<Target>& targets, std::string& error)
{
    targets.reserve(folders.size());
    for (const HostsFolder& f : folders) {
        targets.push_back({&f, {}, {}, launcherText(socket, hostProgram), ""});
        Target& t = targets.back();
        if (!openFolder(f.dir, t.open, error))
            return false;
        std::string launcher = launcherPath(t.open.path);
        if (std::string problem = launcherPathProblem(launcher); !problem.empty())
            return error = problem, false;
        t.manifest = manifestText(launcher);
    }
    return true;
}

static bool makeMissing(Target& t, std::vector<Undo>& undo, std::string& error)
{
    size_t end = t.open.path.size();
    for (const std::string& name : t.open.missing)
        end -= name.size() + 1;
    for (const std::string& name : t.open.missing) {
        int made = -1;
        end += name.size() + 1;
        if (!makeFolderAt(hostsFd(t), name, &made))
            return error = "cannot create " + t.open.path.substr(0, end) + ": " + strerror(errno), false;
        undo.push_back({&t.open.as, hostsFd(t), name, true, std::nullopt, 0});
        t.made.push_back(made);
    }
    return true;
}

// Records name in t's folder as it is now; anything but a regular file there is refused.
static bool remember(const Target& t, const std::string& name, std::vector<Undo>& undo, std::string& error)
{
    Undo u{&t.open.as, hostsFd(t), name, false, std::nullopt, 0644};
    if (!readFileAt(u.dir, name, &u.bytes, &u.mode, error)) {
        error = t.open.path + "/" + error;
        return false;
    }
    undo.push_back(u);
    return true;
}

static bool putFile(const Target& t, const std::string& name, const std::string& bytes, mode_t mode,
                    std::vector<Undo>& undo, std::string& error)
{
    if (!remember(t, name, undo, error))
        return false;
    if (writeFileAt(hostsFd(t), name, bytes, mode))
        return true;
    error = "cannot write " + t.open.path + "/" + name + ": " + strerror(errno);
    return false;
}

static bool writeOne(Target& t, std::vector<Undo>& undo, std::string& error)
{
    if (!actAs(t.open.as))
        return error = "cannot take the file-system identity of the owner of " + t.open.path, false;
    bool ok = makeMissing(t, undo, error) && putFile(t, LauncherName, t.launcher, 0755, undo, error) &&
              putFile(t, ManifestName, t.manifest, 0644, undo, error);
    actAsSelf();
    return ok;
}

bool writeRegistrations(const std::vector<HostsFolder>& folders, const std::string& socket,
                        const std::string& hostProgram, std::vector<std::string>& done, std::string& error)
{
    std::vector<Target> targets;
    std::vector<Undo> undo;
    bool ok = prepare(folders, socket, hostProgram, targets, error);
    for (size_t i = 0; ok && i < targets.size(); i++)
        ok = writeOne(targets[i], undo, error);
    if (!ok)
        rollBack(undo);
    for (size_t i = 0; ok && i < targets.size(); i++)
        done.push_back(targets[i].folder->browser + ": " + manifestPath(targets[i].open.path));
    closeTargets(targets);
    return ok;
}

static bool removeFile(const Target& t, const std::string& name, std::vector<Undo>& undo, std::string& error)
{
    if (!remember(t, name, undo, error))
        return false;
    if (!undo.back().bytes) {
        undo.pop_back();
        return true;
    }
    if (unlinkat(hostsFd(t), name.c_str(), 0) == 0)
        return true;
    error = "cannot remove " + t.open.path + "/" + name + ": " + strerror(errno);
    return false;
}

// A launcher without its manifest (left by an interrupted run) is removed as well.
static bool removeOne(Target& t, std::vector<Undo>& undo, bool& removed, std::string& error)
{
    size_t before = undo.size();
    if (!actAs(t.open.as))
        return error = "cannot take the file-system identity of the owner of " + t.open.path, false;
    bool ok = removeFile(t, ManifestName, undo, error) && removeFile(t, LauncherName, undo, error);
    actAsSelf();
    removed = undo.size() > before;
    return ok;
}

bool removeRegistrations(const std::vector<HostsFolder>& folders, std::vector<std::string>& done, std::string& error)
{
    std::vector<Target> targets;
    std::vector<Undo> undo;
    targets.reserve(folders.size());
    bool ok = true;
    for (size_t i = 0; ok && i < folders.size(); i++) {
        targets.push_back({&folders[i], {}, {}, "", ""});
        Target& t = targets.back();
        bool removed = false;
        ok = openFolder(folders[i].dir, t.open, error);
        if (ok && t.open.missing.empty())
            ok = removeOne(t, undo, removed, error);
        if (ok && removed)
            done.push_back(folders[i].browser + ": " + manifestPath(t.open.path));
    }
    if (!ok) {
        rollBack(undo);
        done.clear();
    }
    closeTargets(targets);
    return ok;
}
