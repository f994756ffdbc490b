// Shows what the X11 backend modules see on the current display, for the demo and for checks
// by hand:  x11-probe apps | windows | displays | capture PID FILE.png [WIDTH HEIGHT]
#include "capture.h"
#include "x11.h"

#include <cairo.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Prints what the backend reports about applications, windows and displays, or saves a capture as
// a PNG. main opens one connection, picks a routine by the first argument and closes the
// connection after it. A capture runs in a worker, which announces its result through a file
// descriptor. The pointer returned here stays valid only as long as the optional's string does.
static const char* text(const std::optional<std::string>& s) { return s ? s->c_str() : "-"; }

static void showApps(const x11::Connection& c)
{
    for (const x11::AppEntry& a : x11::runningApps(c))
        printf("app pid=%d id=%s name=%s path=%s category=%s%s%s\n", a.pid, a.bundleId.c_str(), text(a.name),
               text(a.bundlePath), text(a.category), a.regular ? " regular" : "", a.active ? " active" : "");
}

static void showWindows(const x11::Connection& c)
{
    std::vector<x11::WindowEntry> windows;
    x11::windowList(c, windows);
    // The string made for alpha is a temporary; it lives until the printf call is complete, so its
    // c_str() can be passed.
    for (const x11::WindowEntry& w : windows)
        printf("window pid=%d layer=%d alpha=%s bounds=%.0f,%.0f %.0fx%.0f\n", w.ownerPid, w.layer,
               w.alpha ? std::to_string(*w.alpha).c_str() : "-", w.bounds.x, w.bounds.y, w.bounds.w, w.bounds.h);
}

static void showDisplays(const x11::Connection& c)
{
    for (const x11::DisplayEntry& d : x11::displays(c))
        printf("display id=%u bounds=%.0f,%.0f %.0fx%.0f scale=%.0f\n", d.id, d.bounds.x, d.bounds.y, d.bounds.w,
               d.bounds.h, d.scale);
}

// Captures the whole main display showing only pid's windows and writes it as a PNG file.
static int capture(const x11::Connection& c, pid_t pid, const char* file, int width, int height)
{
    x11::CaptureWorker* worker = x11::startCaptureWorker(DisplayString(c.dpy));
    if (!worker)
        return fprintf(stderr, "x11-probe: no Composite on this display\n"), 1;
    // The first entry is the main display, and the area asked for is all of it, from 0,0.
    x11::DisplayEntry main = x11::displays(c)[0];
    x11::queueCapture(worker, {main.id, {0, 0, main.bounds.w, main.bounds.h}, width, height, pid, {}, {}});
    pollfd p{x11::captureReadyFd(worker), POLLIN, 0};
    x11::CaptureResult r;
    // The order matters: the result is taken only once the descriptor is readable within five
    // seconds, and ok is looked at only after a result was taken.
    bool done = poll(&p, 1, 5000) == 1 && x11::takeCaptureResult(worker, r) && r.ok;
    x11::stopCaptureWorker(worker);
    if (!done)
        return fprintf(stderr, "x11-probe: capture failed\n"), 1;
    // Cairo draws on r's bytes without copying them, so r has to outlive the surface.
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(r.data.data(), CAIRO_FORMAT_ARGB32, r.width, r.height, r.stride);
    // A surface that could not be created passes its error on here, so this one status covers both
    // steps.
    cairo_status_t status = cairo_surface_write_to_png(s, file);
    cairo_surface_destroy(s);
    printf("capture pid=%d windows=%d size=%dx%d file=%s\n", pid, r.windows, r.width, r.height, file);
    return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}

static int usage()
{
    fprintf(stderr, "usage: x11-probe apps | windows | displays | capture PID FILE.png [WIDTH HEIGHT]\n");
    return 2;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    x11::Connection c;
    if (!x11::openConnection(c))
        return fprintf(stderr, "x11-probe: cannot open the display\n"), 1;
    // From here on each branch sets status rather than returning, so that the connection is closed
    // below.
    int status = 0;
    if (!strcmp(argv[1], "apps"))
        showApps(c);
    else if (!strcmp(argv[1], "windows"))
        showWindows(c);
    else if (!strcmp(argv[1], "displays"))
        showDisplays(c);
    else if (!strcmp(argv[1], "capture") && (argc == 4 || argc == 6))
        status = capture(c, atoi(argv[2]), argv[3], argc == 6 ? atoi(argv[4]) : 960, argc == 6 ? atoi(argv[5]) : 540);
    else
        status = usage();
    x11::closeConnection(c);
    return status;
}
