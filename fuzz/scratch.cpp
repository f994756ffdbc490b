// A scratch file per fuzzing process, rewritten for every input.
#include "scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

// In memory where the system has a memory file system: on a disk file system every rewrite of a
// truncated file is flushed at its close, and the harness would spend most of its time waiting.
std::string scratchFolder()
{
    if (const char* dir = getenv("TMPDIR"); dir && *dir)
        return dir;
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

std::string writeScratchFile(std::string_view bytes)
{
    static const std::string path = scratchFolder() + "/krelvo-fuzz-" + std::to_string(getpid());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        abort();
    close(fd);
    return path;
}
