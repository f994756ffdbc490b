// Folders opened step by step from /, with openat and O_NOFOLLOW where it matters, and the
// file-system identity root takes in folders another user owns.
#include "folders.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

static const int MaxLinks = 40;  // as the kernel's own limit on links in one path

static std::vector<gid_t> OwnGroups;  // actAs, the first time root acts as another user

static std::deque<std::string> partsOf(const std::string& path)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// The first thing on the way that another user owns decides whom root works as.
static void noteOwner(const struct stat& st, Identity& as)
{
    if (geteuid() == 0 && !as.other && st.st_uid != 0)
        as = {true, st.st_uid, st.st_gid};
}

static bool replaceFd(int& fd, int next)
{
    if (next < 0)
        return false;
    close(fd);
    fd = next;
    return true;
}

static std::string readLinkAt(int dir, const std::string& name)
{
    char target[PATH_MAX];
    ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
    return n > 0 && (size_t)n < sizeof target ? std::string(target, (size_t)n) : "";
}

// One step of the walk: into a folder, or along a link (whose target joins the parts to walk).
static bool step(OpenFolder& f, const std::string& name, std::deque<std::string>& rest, int& links, std::string& error)
{
    std::string here = f.path + "/" + name;
    if (name == "..") {
        f.path = f.path.substr(0, f.path.rfind('/'));
        return replaceFd(f.fd, openat(f.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)) ||
               (error = "cannot open " + here + ": " + strerror(errno), false);
    }
    struct stat st {};
    if (fstatat(f.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return error = "cannot look at " + here + ": " + strerror(errno), false;
        f.missing.assign(1, name);
        f.missing.insert(f.missing.end(), rest.begin(), rest.end());
        rest.clear();
        return true;
    }
    noteOwner(st, f.as);
    if (S_ISLNK(st.st_mode)) {
        if (rest.empty())
            return error = here + " is a symbolic link; the tool writes only into a real folder", false;
        std::string target = readLinkAt(f.fd, name);
        if (target.empty() || ++links > MaxLinks)
            return error = "cannot follow the link " + here, false;
        std::deque<std::string> parts = partsOf(target);
        rest.insert(rest.begin(), parts.begin(), parts.end());
        if (target[0] == '/') {
            f.path.clear();
            return replaceFd(f.fd, open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)) ||
                   (error = std::string("cannot open /: ") + strerror(errno), false);
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode))
        return error = here + " is not a folder", false;
    if (!replaceFd(f.fd, openat(f.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)))
        return error = "cannot open " + here + ": " + strerror(errno), false;
    f.path = here;
    return true;
}

bool openFolder(const std::string& path, OpenFolder& out, std::string& error)
{
    out = OpenFolder{};
    if (path.empty() || path[0] != '/')
        return error = "the folder " + path + " is not an absolute path", false;
    out.fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.fd < 0)
        return error = std::string("cannot open /: ") + strerror(errno), false;
    std::deque<std::string> rest = partsOf(path);
    int links = 0;
    while (!rest.empty()) {
        std::string name = rest.front();
        rest.pop_front();
        if (!step(out, name, rest, links, error))
            return closeFolder(out), false;
    }
    for (const std::string& part : out.missing)
        if (part == "..")
            return closeFolder(out), error = "the folder " + path + " does not exist", false;
    for (const std::string& part : out.missing)
        out.path += "/" + part;
    if (out.path.empty())
        out.path = "/";
    return true;
}

void closeFolder(OpenFolder& folder)
{
    if (folder.fd >= 0)
        close(folder.fd);
    folder.fd = -1;
}

// The file-system identity is enough: only file access changes, and root can switch back. The
// user's own supplementary groups are not looked up; the user's primary group stands for them.
bool actAs(const Identity& who)
{
    if (!who.other)
        return true;
    if (OwnGroups.empty()) {
        int n = getgroups(0, nullptr);
        OwnGroups.resize(n > 0 ? (size_t)n : 1, getegid());
        if (n > 0)
            getgroups(n, OwnGroups.data());
    }
    gid_t group = who.gid;
    if (setgroups(1, &group) != 0)
        return false;
    setfsgid(who.gid);
    setfsuid(who.uid);
    // setfsuid reports the earlier value, whether or not it changed; asking again tells.
    return (uid_t)setfsuid((uid_t)-1) == who.uid && (gid_t)setfsgid((gid_t)-1) == who.gid;
}

void actAsSelf()
{
    if ((uid_t)setfsuid((uid_t)-1) == geteuid())
        return;
    setfsuid(geteuid());
    setfsgid(getegid());
    setgroups(OwnGroups.size(), OwnGroups.data());
}

bool makeFolderAt(int dir, const std::string& name, int* made)
{
    if (mkdirat(dir, name.c_str(), 0700) != 0)
        return false;
    *made = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*made >= 0 && fchmod(*made, 0755) == 0)
        return true;
    int saved = errno;
    if (*made >= 0)
        close(*made);
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    errno = saved;
    return false;
}

static bool readAll(int fd, std::string& bytes)
{
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            bytes.append(buffer, (size_t)n);
    }
}

bool readFileAt(int dir, const std::string& name, std::optional<std::string>* bytes, mode_t* mode, std::string& error)
{
    bytes->reset();
    int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return true;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        error = name + " is there but is not a regular file (a link, a FIFO or a folder); move it away";
        return false;
    }
    std::string content;
    bool ok = readAll(fd, content);
    close(fd);
    if (!ok)
        return error = "cannot read " + name + ": " + strerror(errno), false;
    *bytes = content;
    *mode = st.st_mode & 07777;
    return true;
}

static int makeTemporary(int dir, const std::string& name, std::string& temporary)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        temporary = "." + name + "." + std::to_string(getpid()) + "." + std::to_string(attempt);
        int fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeFileAt(int dir, const std::string& name, const std::string& bytes, mode_t mode)
{
    std::string temporary;
    int fd = makeTemporary(dir, name, temporary);
    if (fd < 0)
        return false;
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written >= 0 && (size_t)written < bytes.size())
        errno = ENOSPC;  // a short write to a regular file means the disk is full
    bool ok = written == (ssize_t)bytes.size() && fchmod(fd, mode) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && renameat(dir, temporary.c_str(), dir, name.c_str()) == 0)
        return true;
    int saved = errno;
    unlinkat(dir, temporary.c_str(), 0);
    errno = saved;
    return false;
}
