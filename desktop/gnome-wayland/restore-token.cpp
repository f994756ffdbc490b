// The screen-cast restore token's state file; see restore-token.h.
#include "restore-token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace restoretoken {

// What the portal answers is a UUID; anything longer or with other bytes is not ours.
static const size_t MaxToken = 256;

// A relative or empty variable is passed over as if unset, so the path never depends on the
// working directory. Nothing is created here.
std::string path()
{
    const char* state = getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return std::string(state) + "/krelvo-ulmora/screen-cast-token";
    const char* home = getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.local/state/krelvo-ulmora/screen-cast-token";
    return "";
}

// Plain ASCII ranges, so the locale has no say.
static bool tokenByte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Every failure gives the same "", so a caller cannot tell a missing file from a malformed one.
std::string read(const std::string& file)
{
    if (file.empty())
        return "";
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return "";
    // One byte more than a full token and its newline: 256 + 1 = 257 passes, while a read of 258
    // shows a longer file, which is rejected rather than cut short.
    char buffer[MaxToken + 2];
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    close(fd);
    if (n <= 0 || size_t(n) > MaxToken + 1)
        return "";
    std::string token(buffer, size_t(n));
    // Only one newline is dropped; a second fails the byte check. A file holding just a newline
    // reads as no token.
    if (token.back() == '\n')
        token.pop_back();
    for (char c : token)
        if (!tokenByte(c))
            return "";
    return token;
}

// Makes every missing folder of the file's parent, each 0700.
static bool makeParents(const std::string& file, std::string& error)
{
    // Starts past the root slash and stops at the last one: /a/b/token makes /a and /a/b. An
    // existing folder keeps its mode.
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        std::string folder = file.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return error = "cannot make " + folder + ": " + strerror(errno), false;
    }
    return true;
}

bool write(const std::string& file, const std::string& token, std::string& error)
{
    if (file.empty())
        return error = "no state folder (neither XDG_STATE_HOME nor HOME is set)", false;
    if (token.empty()) {
        // Removing a file that is not there counts as success.
        if (unlink(file.c_str()) != 0 && errno != ENOENT)
            return error = "cannot remove " + file + ": " + strerror(errno), false;
        return true;
    }
    if (token.size() > MaxToken)
        return error = "the restore token is too long", false;
    if (!makeParents(file, error))
        return false;
    std::string temporary = file + ".new";
    // A leftover from an interrupted write would make O_EXCL fail.
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return error = "cannot write " + temporary + ": " + strerror(errno), false;
    std::string line = token + "\n";
    // A short write counts as failure, and the data is synced before the rename gives it the real
    // name.
    bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size()) && fsync(fd) == 0;
    // close stands first so that it runs even when the write failed.
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
        // Composed before the unlink, which could change errno. The previously kept file is still
        // in place.
        error = "cannot write " + file + ": " + strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace restoretoken
