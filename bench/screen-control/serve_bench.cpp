// Round trips (request written to reply line read) of the real screen-control program serving the
// fixture on a test desktop: "status", which asks the X server for the active window, and "cursor",
// which asks for the pointer, interleaved in one run, next to a request the program rejects
// without asking the desktop anything (the pipe and JSON floor).
#include "desktop.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

static double seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// One line from the program, "" after 5 s or at the end of its output.
static std::string readLine(int fd, std::string& buffered)
{
    for (;;) {
        size_t at = buffered.find('\n');
        if (at != std::string::npos) {
            std::string line = buffered.substr(0, at);
            buffered.erase(0, at + 1);
            return line;
        }
        pollfd p{fd, POLLIN, 0};
        char chunk[4096];
        ssize_t n = poll(&p, 1, 5000) == 1 ? read(fd, chunk, sizeof chunk) : 0;
        if (n <= 0)
            return "";
        buffered.append(chunk, size_t(n));
    }
}

struct Kind {
    const char* label;
    std::string request;
    std::vector<double> ms;
};

static void print(Kind& k)
{
    std::sort(k.ms.begin(), k.ms.end());
    double mean = 0;
    for (double m : k.ms)
        mean += m / k.ms.size();
    printf("%-44s %8.3f %8.3f %8.3f %8.3f\n", k.label, k.ms[k.ms.size() / 2], mean, k.ms.front(), k.ms.back());
}

// Alternates the kinds so that whoever else uses the machine weighs on all of them alike.
static bool measure(DesktopPipes& io, std::vector<Kind>& kinds, int runs)
{
    std::string buffered;
    for (int i = -10; i < runs; i++)
        for (Kind& k : kinds) {
            double t = seconds();
            if (write(io.input, k.request.data(), k.request.size()) != ssize_t(k.request.size()) ||
                readLine(io.output, buffered).empty())
                return false;
            if (i >= 0)
                k.ms.push_back((seconds() - t) * 1000);
        }
    return true;
}

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    ScopedDesktop scoped;
    if (!scoped.started)
        return fprintf(stderr, "desktop: %s\n", scoped.desktop.error.c_str()), 1;
    DesktopPipes io;
    if (!launchPiped(scoped.desktop, "helper",
                     {SCREEN_CONTROL_PROGRAM, "--serve", "org.krelvo.Fixture", "--deadline-ms", "1800000"}, io))
        return fprintf(stderr, "the program did not start\n"), 1;
    std::string buffered, taps = readLine(io.output, buffered), ready = readLine(io.output, buffered);
    if (ready.find("\"ready\"") == std::string::npos)
        return fprintf(stderr, "not ready: %s %s\n", taps.c_str(), ready.c_str()), 1;
    std::vector<Kind> kinds = {{"status round trip", "{\"id\":1,\"cmd\":\"status\"}\n", {}},
                               {"cursor round trip", "{\"id\":2,\"cmd\":\"cursor\"}\n", {}},
                               {"unknown command (no desktop request)", "{\"id\":3,\"cmd\":\"nothing\"}\n", {}}};
    if (!measure(io, kinds, runs))
        return fprintf(stderr, "the program stopped answering\n"), 1;
    std::string head = "ms, " + std::to_string(runs) + " round trips each";
    printf("%-44s %8s %8s %8s %8s\n", head.c_str(), "median", "mean", "min", "max");
    for (Kind& k : kinds)
        print(k);
    close(io.input);
    close(io.output);
    return 0;
}
