// Measures the test desktop's start and stop, and the capture worker's round trip (queue to
// result) for a 1920 x 1080 display scaled to 1280 x 720, next to its floor: the shared-memory
// read of the same pixmap and the cairo scale alone, in this process. Twice: with a window that
// fills the display and with one in its middle.
#include "capture.h"
#include "desktop.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <cairo.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

static double seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Figures {
    std::vector<double> ms;
};

static Figures measure(int runs, const std::function<void()>& step)
{
    Figures f;
    for (int i = 0; i < runs; i++) {
        double t = seconds();
        step();
        f.ms.push_back((seconds() - t) * 1000);
    }
    return f;
}

// Median first: the machine is shared, and the mean follows whoever else is busy.
static void print(const char* what, Figures f)
{
    std::sort(f.ms.begin(), f.ms.end());
    double mean = 0;
    for (double m : f.ms)
        mean += m / f.ms.size();
    printf("%-44s %8.2f %8.2f %8.2f %8.2f\n", what, f.ms[f.ms.size() / 2], mean, f.ms.front(), f.ms.back());
}

static void desktopCycles(int runs)
{
    Figures start, stop;
    for (int i = 0; i < runs; i++) {
        Desktop d;
        if (!startDesktop(d))
            return void(fprintf(stderr, "desktop: %s\n", d.error.c_str()));
        stopDesktop(d);
        start.ms.push_back(d.startSeconds * 1000);
        stop.ms.push_back(d.stopSeconds * 1000);
    }
    print("desktop start, fixture drawn", start);
    print("desktop stop, nothing left", stop);
}

static x11::WindowEntry fixtureWindow(const x11::Connection& c, pid_t pid)
{
    std::vector<x11::WindowEntry> windows;
    x11::windowList(c, windows);
    for (auto& w : windows)
        if (w.ownerPid == pid && w.layer == 0)
            return w;
    return {};
}

// The floor: read the same pixmap through a kept segment, then scale it alone.
static void floorFigures(const x11::Connection& c, const x11::WindowEntry& win, int runs)
{
    XWindowAttributes a;
    XGetWindowAttributes(c.dpy, win.frame, &a);
    XShmSegmentInfo shm{};
    shm.shmid = shmget(IPC_PRIVATE, size_t(a.width) * a.height * 4, IPC_CREAT | 0600);
    shm.shmaddr = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    XShmAttach(c.dpy, &shm);
    XSync(c.dpy, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    XImage* img = XShmCreateImage(c.dpy, a.visual, a.depth, ZPixmap, shm.shmaddr, &shm, a.width, a.height);
    print("floor: Composite pixmap + XShmGetImage", measure(runs, [&] {
              Pixmap p = XCompositeNameWindowPixmap(c.dpy, win.frame);
              XShmGetImage(c.dpy, p, img, 0, 0, AllPlanes);
              XFreePixmap(c.dpy, p);
          }));
    std::vector<uint8_t> out(1280 * 720 * 4);
    print("floor: cairo bilinear scale to 1280x720", measure(runs, [&] {
              cairo_surface_t* dst =
                  cairo_image_surface_create_for_data(out.data(), CAIRO_FORMAT_ARGB32, 1280, 720, 1280 * 4);
              cairo_surface_t* src =
                  cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(img->data), CAIRO_FORMAT_RGB24,
                                                      img->width, img->height, img->bytes_per_line);
              cairo_t* cr = cairo_create(dst);
              cairo_scale(cr, 1280 / 1920.0, 720 / 1080.0);
              cairo_set_source_surface(cr, src, win.bounds.x, win.bounds.y);
              cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
              cairo_paint(cr);
              cairo_destroy(cr);
              cairo_surface_destroy(src);
              cairo_surface_destroy(dst);
          }));
    XDestroyImage(img);
    XShmDetach(c.dpy, &shm);
    XSync(c.dpy, False);
    shmdt(shm.shmaddr);
}

// geometry: the fixture's, x,y,w,h; its frame fills the display or shows the root around it.
static void captureFigures(int runs, const char* geometry)
{
    Desktop d;
    DesktopOptions o;
    o.fixtureArgs = {"--app-id", "org.krelvo.Fixture", "--geometry", geometry};
    if (!startDesktop(d, o))
        return void(fprintf(stderr, "desktop: %s\n", d.error.c_str()));
    x11::Connection c;
    x11::openConnection(c, d.display.c_str());
    x11::CaptureWorker* worker = x11::startCaptureWorker(d.display.c_str());
    x11::WindowEntry win = fixtureWindow(c, d.fixturePid);
    printf("fixture frame %.0fx%.0f at %.0f,%.0f\n", win.bounds.w, win.bounds.h, win.bounds.x, win.bounds.y);
    x11::CaptureJob job{x11::displays(c)[0].id, {0, 0, 1920, 1080}, 1280, 720, d.fixturePid, {}, {}};
    auto roundTrip = [&] {
        x11::queueCapture(worker, job);
        pollfd p{x11::captureReadyFd(worker), POLLIN, 0};
        poll(&p, 1, 5000);
        x11::CaptureResult r;
        x11::takeCaptureResult(worker, r);
        x11::recycleCaptureBuffer(worker, std::move(r.data));
    };
    measure(3, roundTrip);
    print("capture round trip, 1920x1080 -> 1280x720", measure(runs, roundTrip));
    std::vector<x11::WindowEntry> windows;
    print("window list (part of each capture)", measure(runs, [&] { x11::windowList(c, windows); }));
    floorFigures(c, win, runs);
    x11::stopCaptureWorker(worker);
    x11::closeConnection(c);
    stopDesktop(d);
}

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 30;
    printf("%-44s %8s %8s %8s %8s\n", "ms", "median", "mean", "min", "max");
    desktopCycles(std::max(3, runs / 6));
    // The whole display: openbox adds the title bar and the border around it.
    captureFigures(std::max(5, runs), "1,20,1918,1055");
    // A window in the middle: the capture is transparent around it.
    captureFigures(std::max(5, runs), "301,220,1200,700");
    return 0;
}
