// Round trips (request written to reply line read) through the real screen-control program serving
// the fixture, which fills a 1920 x 1080 test display: "capture" at 1280 pixels next to the
// screenshot tools a person would otherwise run for the same picture and next to the in-process
// floor (shared-memory read of the same window, the scale and the JPEG encode alone); then
// "status", "cursor", "focused" and a request the program rejects without asking the desktop anything.
#include "desktop.h"
#include "x11.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <cairo.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

static double seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Kind {
    std::string label;
    std::function<bool()> step;
    std::vector<double> ms;
    Kind(std::string label, std::function<bool()> step) : label(std::move(label)), step(std::move(step)) {}
};

static void print(Kind& k)
{
    if (k.ms.empty())
        return void(printf("%-46s %s\n", k.label.c_str(), "failed"));
    std::sort(k.ms.begin(), k.ms.end());
    double mean = 0;
    for (double m : k.ms)
        mean += m / k.ms.size();
    printf("%-46s %8.3f %8.3f %8.3f %8.3f\n", k.label.c_str(), k.ms[k.ms.size() / 2], mean, k.ms.front(), k.ms.back());
}

static void printAll(const std::string& head, std::vector<Kind>& kinds)
{
    printf("%-46s %8s %8s %8s %8s\n", head.c_str(), "median", "mean", "min", "max");
    for (Kind& k : kinds)
        print(k);
}

// Alternates the kinds so that whoever else uses the machine weighs on all of them alike. A kind
// that fails once is left out from then on.
static void measure(std::vector<Kind>& kinds, int warmUp, int runs)
{
    std::vector<bool> failed(kinds.size());
    for (int i = -warmUp; i < runs; i++)
        for (size_t k = 0; k < kinds.size(); k++) {
            if (failed[k])
                continue;
            double t = seconds();
            if (!kinds[k].step()) {
                failed[k] = true;
                kinds[k].ms.clear();
            } else if (i >= 0) {
                kinds[k].ms.push_back((seconds() - t) * 1000);
            }
        }
}

struct Program {
    DesktopPipes io;
    LineReader out;
    std::string reply;

    bool ask(const std::string& request)
    {
        if (write(io.input, request.data(), request.size()) != ssize_t(request.size()))
            return false;
        reply = out.next(5);
        return !reply.empty();
    }
};

// Runs a tool on the desktop to its end; true when it exited 0.
static bool runTool(Desktop& d, const std::vector<std::string>& argv)
{
    pid_t pid = launchOnDesktop(d, "tool", argv);
    if (!pid)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    d.children.pop_back();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static bool installed(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The floor: the frame's Composite pixmap read through a kept shared-memory segment, scaled with
// cairo to the size the program sends, and encoded with the same encoder, flags and quality.
struct Floor {
    x11::Connection c;
    Window frame = 0;
    int x = 0, y = 0, width = 0, height = 0, outWidth = 0, outHeight = 0;
    XShmSegmentInfo shm{};
    XImage* image = nullptr;
    std::vector<uint8_t> scaled;
    tjhandle encoder = nullptr;
    std::vector<uint8_t> jpeg;

    bool open(const Desktop& d, const x11::WindowEntry& win)
    {
        if (!x11::openConnection(c, d.display.c_str()))
            return false;
        XWindowAttributes a;
        frame = Window(win.frame);
        if (!XGetWindowAttributes(c.dpy, frame, &a))
            return false;
        width = a.width, height = a.height;
        double scale = 1280.0 / std::max(width, height);
        outWidth = int(width * scale + 0.5), outHeight = int(height * scale + 0.5);
        shm.shmid = shmget(IPC_PRIVATE, size_t(width) * height * 4, IPC_CREAT | 0600);
        shm.shmaddr = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        XShmAttach(c.dpy, &shm);
        XSync(c.dpy, False);
        shmctl(shm.shmid, IPC_RMID, nullptr);
        image = XShmCreateImage(c.dpy, a.visual, a.depth, ZPixmap, shm.shmaddr, &shm, width, height);
        scaled.resize(size_t(outWidth) * outHeight * 4);
        encoder = tjInitCompress();
        jpeg.resize(tjBufSize(outWidth, outHeight, TJSAMP_420));
        return image && encoder;
    }

    bool read()
    {
        Pixmap p = XCompositeNameWindowPixmap(c.dpy, frame);
        bool ok = XShmGetImage(c.dpy, p, image, 0, 0, AllPlanes);
        XFreePixmap(c.dpy, p);
        return ok;
    }

    bool scale()
    {
        cairo_surface_t* dst =
            cairo_image_surface_create_for_data(scaled.data(), CAIRO_FORMAT_ARGB32, outWidth, outHeight, outWidth * 4);
        cairo_surface_t* src = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(image->data), CAIRO_FORMAT_RGB24, width, height, image->bytes_per_line);
        cairo_t* cr = cairo_create(dst);
        cairo_scale(cr, double(outWidth) / width, double(outHeight) / height);
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(src);
        cairo_surface_destroy(dst);
        return true;
    }

    bool encode()
    {
        unsigned char* out = jpeg.data();
        unsigned long size = 0;
        return tjCompress2(encoder, scaled.data(), outWidth, outWidth * 4, outHeight, TJPF_BGRX, &out, &size,
                           TJSAMP_420, 78, TJFLAG_NOREALLOC) == 0;
    }

    ~Floor()
    {
        if (encoder)
            tjDestroy(encoder);
        if (image) {
            XShmDetach(c.dpy, &shm);
            XSync(c.dpy, False);
            XDestroyImage(image);
            shmdt(shm.shmaddr);
        }
        x11::closeConnection(c);
    }
};

static x11::WindowEntry fixtureWindow(const Desktop& d)
{
    x11::Connection c;
    std::vector<x11::WindowEntry> windows;
    if (x11::openConnection(c, d.display.c_str()))
        x11::windowList(c, windows);
    x11::closeConnection(c);
    for (auto& w : windows)
        if (w.ownerPid == d.fixturePid && w.layer == 0)
            return w;
    return {};
}

static void captureFigures(Desktop& d, Program& program, int runs)
{
    x11::WindowEntry win = fixtureWindow(d);
    Floor floor;
    if (!win.frame || !floor.open(d, win))
        return void(fprintf(stderr, "the fixture's window was not found\n"));
    printf("fixture frame %.0fx%.0f at %.0f,%.0f; JPEG %dx%d\n", win.bounds.w, win.bounds.h, win.bounds.x, win.bounds.y,
           floor.outWidth, floor.outHeight);
    std::string out = d.dir + "/shot.jpg", id = std::to_string(win.frame);
    char area[64];
    snprintf(area, sizeof area, "%.0f,%.0f,%.0f,%.0f", win.bounds.x, win.bounds.y, win.bounds.w, win.bounds.h);

    std::vector<Kind> kinds = {
        {"capture round trip (program)",
         [&] {
             return program.ask("{\"id\":9,\"cmd\":\"capture\",\"max_long\":1280}\n") &&
                    program.reply.find("\"ok\":true") != std::string::npos;
         }},
        {"floor: pixmap read + scale + JPEG", [&] { return floor.read() && floor.scale() && floor.encode(); }},
        {"floor part: pixmap read (shared memory)", [&] { return floor.read(); }},
        {"floor part: scale", [&] { return floor.scale(); }},
        {"floor part: JPEG encode", [&] { return floor.encode(); }},
    };
    std::vector<Kind> tools;
    if (installed("/usr/bin/scrot"))
        tools.push_back({"scrot (window area, full size)", [&] {
                             return runTool(d, {"/usr/bin/scrot", "-o", "-q", "78", "-a", area, out});
                         }});
    if (installed("/usr/bin/maim"))
        tools.push_back({"maim (window, full size)", [&] {
                             return runTool(d, {"/usr/bin/maim", "-u", "-f", "jpg", "-i", id, out});
                         }});
    if (installed("/usr/bin/import"))
        tools.push_back(
            {"import (window, resized to 1280)", [&] {
                 return runTool(d, {"/usr/bin/import", "-window", id, "-resize", "1280x1280", "-quality", "78", out});
             }});
    measure(kinds, 10, runs);
    measure(tools, 2, std::max(5, runs / 10));
    printAll("ms, capture at 1280 px", kinds);
    printAll("ms, one screenshot with a tool", tools);
    double fastest = 0;
    for (Kind& k : tools)
        if (!k.ms.empty() && (fastest == 0 || k.ms[k.ms.size() / 2] < fastest))
            fastest = k.ms[k.ms.size() / 2];
    if (!kinds[0].ms.empty() && !kinds[1].ms.empty()) {
        double program = kinds[0].ms[kinds[0].ms.size() / 2];
        printf("program / floor: %.2fx", program / kinds[1].ms[kinds[1].ms.size() / 2]);
        if (fastest > 0)
            printf("; fastest tool / program: %.1fx", fastest / program);
        printf(" (medians)\n");
    }
}

static void smallFigures(Program& program, int runs)
{
    auto asking = [&](const char* request) { return [&program, request] { return program.ask(request); }; };
    std::vector<Kind> kinds = {
        {"status round trip", asking("{\"id\":1,\"cmd\":\"status\"}\n")},
        {"cursor round trip", asking("{\"id\":2,\"cmd\":\"cursor\"}\n")},
        {"focused round trip", asking("{\"id\":4,\"cmd\":\"focused\"}\n")},
        {"unknown command (no desktop request)", asking("{\"id\":3,\"cmd\":\"nothing\"}\n")},
    };
    measure(kinds, 10, runs);
    printAll("ms, " + std::to_string(runs) + " round trips each", kinds);
}

int main(int argc, char** argv)
{
    int captures = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    int small = argc > 2 ? std::max(1, atoi(argv[2])) : 2000;
    DesktopOptions o;
    // The whole 1920 x 1080 display: openbox adds the title bar and the border around it.
    o.fixtureArgs = {"--app-id", "org.krelvo.Fixture", "--geometry", "1,20,1918,1055"};
    ScopedDesktop scoped(o);
    if (!scoped.started)
        return fprintf(stderr, "desktop: %s\n", scoped.desktop.error.c_str()), 1;
    Program program;
    if (!launchPiped(scoped.desktop, "helper",
                     {SCREEN_CONTROL_PROGRAM, "--serve", "org.krelvo.Fixture", "--deadline-ms", "1800000"}, program.io))
        return fprintf(stderr, "the program did not start\n"), 1;
    program.out.fd = program.io.output;
    std::string taps = program.out.next(15), ready = program.out.next(15);
    if (ready.find("\"ready\"") == std::string::npos)
        return fprintf(stderr, "not ready: %s %s\n", taps.c_str(), ready.c_str()), 1;
    captureFigures(scoped.desktop, program, captures);
    smallFigures(program, small);
    close(program.io.input);
    close(program.io.output);
    return 0;
}
