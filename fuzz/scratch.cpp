// A scratch file and folder per fuzzing process, rewritten for every input.
#include "scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

std::string writeScratchFile(std::string_view bytes)
{
    static const std::string path = "/tmp/krelvo-fuzz-" + std::to_string(getpid());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        abort();
    close(fd);
    return path;
}
