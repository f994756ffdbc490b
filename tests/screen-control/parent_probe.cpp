// A probe for the process tests: prints the parent it started with as the Linux platform layer
// sees it, then waits (at most 5 s) until that layer reports the parent gone and prints the
// parent pid the system gives the orphan.
#include <unistd.h>

#include <cstdio>

#include "platform.h"

int main()
{
    startPlatform();
    std::printf("%d\n", static_cast<int>(parentPid()));
    std::fflush(stdout);
    for (double start = now(); now() - start < 5.0; sleepFor(0.01)) {
        if (parentPid() == 1) {
            std::printf("gone %d\n", static_cast<int>(getppid()));
            return 0;
        }
    }
    std::printf("still there\n");
    return 1;
}
