// Measures capture through the compositor's screen-cast streams on the GNOME Wayland test desktop:
// a capture of the fixture's window (its own stream) and of the monitor next to the floor, a copy
// of a frame of the same size in this process; the first frame of a fresh window stream; after a
// click that changes the window, when its frames arrive and what a capture asked right after
// costs. Only captures that succeeded count; a failed one is reported and ends the run.
#include "desktop.h"
#include "gnome-desktop.h"
#include "mutter-bus.h"
#include "remote-input.h"
#include "screen-cast.h"
#include "shell-windows.h"

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using mutterbus::monotonic;

// Median first: the machine is shared, and the mean follows whoever else is busy.
static void print(const char* what, std::vector<double> ms)
{
    if (ms.empty())
        return void(printf("%-46s no successful run\n", what));
    std::sort(ms.begin(), ms.end());
    double mean = 0;
    for (double m : ms)
        mean += m / ms.size();
    printf("%-46s %8.2f %8.2f %8.2f %8.2f  (%zu)\n", what, ms[ms.size() / 2], mean, ms.front(), ms.back(), ms.size());
}

// Runs step rounds times; stops at the first failure.
static std::vector<double> measure(int rounds, const std::function<bool()>& step)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; i++) {
        double t = monotonic();
        if (!step())
            break;
        ms.push_back((monotonic() - t) * 1000);
    }
    return ms;
}

static shellwindows::Window fixtureWindow(const Desktop& d)
{
    std::vector<shellwindows::Window> windows;
    std::string error;
    GDBusConnection* bus = connectDesktopBus(d);
    if (bus) {
        shellwindows::listWindows(bus, windows, error);
        disconnectDesktopBus(bus);
    }
    for (auto& w : windows)
        if (w.pid == d.fixturePid)
            return w;
    return {};
}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    DesktopOptions options;
    options.kind = DesktopKind::GnomeWayland;
    options.timeout = 60;
    options.fixtureArgs = {"--app-id", "org.krelvo.Fixture", "--swatch-toggles"};
    ScopedDesktop s(options);
    if (!s.started)
        return fprintf(stderr, "desktop: %s\n", s.desktop.error.c_str()), 1;
    Desktop& d = s.desktop;
    shellwindows::Window w = fixtureWindow(d);
    if (!w.id)
        return fprintf(stderr, "the fixture's window is not listed\n"), 1;
    std::string error;
    ScreenCast cast;
    RemoteInput input;
    if (!cast.open(d.busAddress, d.dir + "/run/pipewire-0", error) || !input.open(d.busAddress, error))
        return fprintf(stderr, "%s\n", error.c_str()), 1;
    screencast::Image image;
    auto failed = [&](const char* what) { fprintf(stderr, "%s: %s\n", what, error.c_str()); };
    auto window = [&] { return cast.captureWindow(w, image, error) || (failed("window capture"), false); };
    auto monitor = [&] { return cast.captureMonitor(image, error) || (failed("monitor capture"), false); };
    if (!window() || !monitor())
        return 1;

    printf("%-46s %8s %8s %8s %8s\n", "ms", "median", "mean", "min", "max");
    size_t windowBytes = size_t(w.buffer.width) * w.buffer.height * 4, monitorBytes = 1280 * 720 * 4;
    std::vector<uint8_t> from(monitorBytes, 1), to(monitorBytes);
    print("floor: copy a window-sized frame", measure(rounds, [&] {
              memcpy(to.data(), from.data(), windowBytes);
              asm volatile("" : : "r"(to.data()) : "memory");  // the copy is kept
              return true;
          }));
    print("capture the window (its own stream)", measure(rounds, window));
    print("floor: copy a monitor-sized frame", measure(rounds, [&] {
              memcpy(to.data(), from.data(), monitorBytes);
              asm volatile("" : : "r"(to.data()) : "memory");
              return true;
          }));
    print("capture the monitor", measure(rounds, monitor));

    // A fresh stream each round: the compositor's session and stream, our consumer, first frame.
    std::vector<double> firstFrame;
    print("fresh window stream to its first capture", measure(std::min(rounds, 10), [&] {
              cast.dropWindow(w.id);
              bool ok = window();
              screencast::StreamInfo info;
              if (ok && cast.info(w.id, info))
                  firstFrame.push_back(info.firstFrameSeconds * 1000);
              return ok;
          }));
    print("  of which: the call to its first frame", firstFrame);

    // Clicks on the swatch, which changes colour at the press: when the window's frames arrive
    // after the click (polled each half millisecond for 300 ms), and a capture asked right after.
    int x = w.frame.x + w.frame.width / 2, y = w.frame.y + w.frame.height - 20;
    auto click = [&] {
        return input.moveTo(x, y, error) && input.button(BTN_LEFT, true, error) && input.button(BTN_LEFT, false, error);
    };
    std::vector<double> firstAfter, lastAfter, counts;
    for (int i = 0; i < std::min(rounds, 10); i++) {
        usleep(600000);  // past the double-click time
        screencast::StreamInfo info;
        cast.info(w.id, info);
        double before = info.lastFrameAt;
        if (!click())
            return failed("click"), 1;
        double clicked = monotonic();
        std::vector<double> arrivals;
        for (double end = clicked + 0.3; monotonic() < end; usleep(500))
            if (cast.info(w.id, info) && info.lastFrameAt != before && info.lastFrameAt > clicked - 0.001) {
                before = info.lastFrameAt;
                arrivals.push_back((info.lastFrameAt - clicked) * 1000);
            }
        if (!arrivals.empty()) {
            firstAfter.push_back(arrivals.front());
            lastAfter.push_back(arrivals.back());
        }
        counts.push_back(double(arrivals.size()));
    }
    print("click to the window's first frame after it", firstAfter);
    print("click to its last frame within 300 ms", lastAfter);
    print("frames within 300 ms of a click (count)", counts);
    std::vector<double> fresh;
    int stale = 0;
    for (int i = 0; i < std::min(rounds, 10); i++) {
        usleep(600000);
        if (!window())
            return 1;
        bool blueBefore = image.pixels[(size_t(y - image.y) * image.width + (x - image.x)) * 4] > 128;
        if (!click())
            return failed("click"), 1;
        cast.noteAction();
        double t = monotonic();
        if (!window())
            return 1;
        fresh.push_back((monotonic() - t) * 1000);
        bool blueAfter = image.pixels[(size_t(y - image.y) * image.width + (x - image.x)) * 4] > 128;
        stale += blueAfter == blueBefore;
    }
    print("capture asked right after a click", fresh);
    printf("captures right after a click still showing the old colour: %d of %zu\n", stale, fresh.size());
    return 0;
}
