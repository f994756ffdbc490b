// Round trips through the real screen-control program serving the fixture on the GNOME Wayland
// test desktop (one 1280 x 720 monitor): "capture" of the whole display as a 1280 x 720 JPEG next
// to its floor in this process (the latest frame of the fixture window's stream copied, composed
// and scaled with cairo, encoded with the reference encoder at the program's quality); then a
// click and a key, each from the request written to the reply read and to the fixture's log line
// saying it received it. Only runs that succeeded count; a failed one is reported and ends its kind.
#include "desktop.h"
#include "gnome-desktop.h"
#include "gnome-wayland-desktop.h"
#include "mutter-bus.h"

#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using mutterbus::monotonic;

struct Kind {
    std::string label;
    std::function<bool()> step;
    std::vector<double> ms = {};
};

static void printAll(std::vector<Kind>& kinds)
{
    printf("%-52s %8s %8s %8s %8s\n", "milliseconds", "median", "mean", "min", "max");
    for (Kind& k : kinds) {
        if (k.ms.empty()) {
            printf("%-52s failed\n", k.label.c_str());
            continue;
        }
        std::sort(k.ms.begin(), k.ms.end());
        double mean = 0;
        for (double m : k.ms)
            mean += m / k.ms.size();
        printf("%-52s %8.2f %8.2f %8.2f %8.2f  (%zu)\n", k.label.c_str(), k.ms[k.ms.size() / 2], mean, k.ms.front(),
               k.ms.back(), k.ms.size());
    }
}

// Alternates the kinds so that whoever else uses the machine weighs on all alike; a kind that
// fails once is left out from then on.
static void measure(std::vector<Kind>& kinds, int warmUp, int runs)
{
    std::vector<bool> failed(kinds.size());
    for (int i = -warmUp; i < runs; i++)
        for (size_t k = 0; k < kinds.size(); k++) {
            if (failed[k])
                continue;
            double t = monotonic();
            if (!kinds[k].step()) {
                fprintf(stderr, "%s failed\n", kinds[k].label.c_str());
                failed[k] = true;
                kinds[k].ms.clear();
            } else if (i >= 0) {
                kinds[k].ms.push_back((monotonic() - t) * 1000);
            }
        }
}

struct Program {
    DesktopPipes io;
    LineReader out;
    std::string reply;

    bool ask(const std::string& request, const char* expect = "\"ok\":true")
    {
        std::string line = request + "\n";
        if (write(io.input, line.data(), line.size()) != ssize_t(line.size()))
            return false;
        reply = out.next(5);
        return reply.find(expect) != std::string::npos;
    }
};

static size_t linesIn(const std::string& file, const std::string& prefix)
{
    std::ifstream in(file);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// Until the fixture's log has one more line starting with prefix than before; polled every 0.2 ms.
static bool logged(const std::string& file, const std::string& prefix, size_t before)
{
    for (double end = monotonic() + 5; monotonic() < end; usleep(200))
        if (linesIn(file, prefix) > before)
            return true;
    return false;
}

// The floor: what the program's capture has to do at the least, in this process.
struct Floor {
    GnomeWaylandDesktop desktop;
    std::vector<uint8_t> pixels;
    int stride = 0;
    tjhandle encoder = tjInitCompress();
    std::vector<uint8_t> jpeg = std::vector<uint8_t>(tjBufSize(1280, 720, TJSAMP_420));

    bool step(pid_t pid)
    {
        std::string error;
        if (!desktop.captureApp(pid, 0, 0, 1280, 720, 1280, 720, pixels, stride, error))
            return fprintf(stderr, "floor: %s\n", error.c_str()), false;
        unsigned char* out = jpeg.data();
        unsigned long size = 0;
        return tjCompress2(encoder, pixels.data(), 1280, stride, 720, TJPF_BGRX, &out, &size, TJSAMP_420, 78,
                           TJFLAG_NOREALLOC) == 0;
    }
    ~Floor() { tjDestroy(encoder); }
};

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 100;
    DesktopOptions o;
    o.kind = DesktopKind::GnomeWayland;
    o.timeout = 60;
    Desktop d;
    if (!startDesktop(d, o))
        return fprintf(stderr, "no desktop: %s\n", d.error.c_str()), 1;
    useDesktopHere(d);
    Program program;
    pid_t pid = launchPiped(
        d, "program", {SCREEN_CONTROL_PROGRAM, "--serve", "krelvo-fixture", "--deadline-ms", "600000"}, program.io);
    program.out.fd = program.io.output;
    if (!pid || program.out.next(20).empty() || program.out.next(20).find("ready") == std::string::npos)
        return fprintf(stderr, "the program did not get ready\n"), stopDesktop(d), 1;

    Floor floor;
    std::string error;
    if (!floor.desktop.open(d.busAddress, error))
        return fprintf(stderr, "floor: %s\n", error.c_str()), stopDesktop(d), 1;
    // The fixture's red swatch: a click there presses no widget and changes nothing.
    std::vector<shellwindows::Window> windows;
    floor.desktop.windows(windows, error);
    auto w = std::find_if(windows.begin(), windows.end(), [&](auto& w) { return w.pid == d.fixturePid; });
    if (w == windows.end())
        return fprintf(stderr, "the fixture's window is not listed\n"), stopDesktop(d), 1;
    int x = w->frame.x + w->frame.width / 2, y = w->frame.y + w->frame.height - 20;
    std::string click = "{\"cmd\":\"click\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";

    std::vector<Kind> captures = {
        {"capture through the program (1280x720 JPEG)",
         [&] { return program.ask(R"({"cmd":"capture","max_long":1280})", "\"data\""); }},
        {"floor: latest frame copied, composed, encoded", [&] { return floor.step(d.fixturePid); }},
    };
    measure(captures, 3, runs);
    std::vector<Kind> input = {
        {"click: request to reply", [&] { return program.ask(click); }},
        {"click: request to the fixture's press",
         [&] {
             size_t before = linesIn(d.fixtureLog, "release 1");
             return program.ask(click) && logged(d.fixtureLog, "release 1", before);
         }},
        {"key (Escape): request to reply", [&] { return program.ask(R"({"cmd":"key","code":53})"); }},
        {"key (Escape): request to the fixture's key press",
         [&] {
             size_t before = linesIn(d.fixtureLog, "key Escape");
             return program.ask(R"({"cmd":"key","code":53})") && logged(d.fixtureLog, "key Escape", before);
         }},
        {"capture right after a click (waits for a fresh frame)",
         [&] { return program.ask(click) && program.ask(R"({"cmd":"capture","max_long":1280})", "\"data\""); }},
    };
    measure(input, 2, std::max(10, runs / 4));
    printAll(captures);
    printAll(input);
    close(program.io.input);
    close(program.io.output);
    stopDesktop(d);
    return 0;
}
