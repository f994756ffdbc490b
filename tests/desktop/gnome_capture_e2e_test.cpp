// Capture through the compositor's screen-cast streams on the GNOME Wayland test desktop: a window
// stream shows the fixture's own pixels at the window's global place (checked against the
// monitor's stream, pixel for pixel), a capture taken right after a click that changes the window
// shows the change, another window covering the fixture stays out of its capture, and captures
// answer an error, without crashing, once the compositor is gone.
#include <gtest/gtest.h>

#include "gnome-testing.h"
#include "mutter-bus.h"
#include "remote-input.h"
#include "screen-cast.h"

#include <linux/input-event-codes.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

static DesktopOptions gnomeOptions()
{
    return gnomeWaylandOptions({"--app-id", "org.krelvo.Fixture", "--swatch-toggles"});
}

static shellwindows::Window windowOf(const Desktop& d, pid_t pid)
{
    for (auto& w : shellWindowsOn(d))
        if (w.pid == pid)
            return w;
    return {};
}

struct Pixel {
    int b = -1, g = -1, r = -1;
    bool operator==(const Pixel&) const = default;
};

static Pixel at(const screencast::Image& image, int globalX, int globalY)
{
    int x = globalX - image.x, y = globalY - image.y;
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return {};
    const uint8_t* p = image.pixels.data() + (size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2]};
}

static std::string describe(Pixel p)
{
    return "b" + std::to_string(p.b) + " g" + std::to_string(p.g) + " r" + std::to_string(p.r);
}

static const Pixel Red{0, 0, 255}, Blue{255, 0, 0};

// Pixels of the window's frame where its own capture and the monitor's differ, but for the rounded
// top corners (there, as in the shadows around the frame, the window is translucent and blends
// with the desktop on screen).
static int differingInFrame(const shellwindows::Window& w, const screencast::Image& window,
                            const screencast::Image& monitor)
{
    int differing = 0, corner = 12;
    for (int y = w.frame.y; y < w.frame.y + w.frame.height; y++)
        for (int x = w.frame.x; x < w.frame.x + w.frame.width; x++) {
            bool inCorner =
                y < w.frame.y + corner && (x < w.frame.x + corner || x >= w.frame.x + w.frame.width - corner);
            differing += !inCorner && !(at(window, x, y) == at(monitor, x, y));
        }
    return differing;
}

// A point of the fixture's swatch, which fills the bottom of its window.
static void swatchPoint(const shellwindows::Window& w, int& x, int& y)
{
    x = w.frame.x + w.frame.width / 2;
    y = w.frame.y + w.frame.height - 20;
}

static std::string pipewireSocket(const Desktop& d) { return d.dir + "/run/pipewire-0"; }

// Each test on a desktop of its own, its fixture window listed by the shell.
class GnomeCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s.started) << s.desktop.error;
        w = windowOf(d, d.fixturePid);
        ASSERT_NE(w.id, 0u) << "the fixture's window is not listed";
    }
    void openCast() { ASSERT_TRUE(cast.open(d.busAddress, pipewireSocket(d), error)) << error; }

    ScopedDesktop s{gnomeOptions()};
    Desktop& d = s.desktop;
    shellwindows::Window w;
    ScreenCast cast;
    std::string error;
};

TEST_F(GnomeCapture, AWindowStreamShowsTheFixtureAtItsPlaceAndAClickRightBeforeIsSeen)
{
    ASSERT_NO_FATAL_FAILURE(openCast());

    screencast::Image window, monitor;
    ASSERT_TRUE(cast.captureWindow(w, window, error)) << error;
    ASSERT_TRUE(cast.captureMonitor(monitor, error)) << error;
    screencast::StreamInfo info;
    ASSERT_TRUE(cast.info(w.id, info));
    printf("window stream %dx%d alpha %d crop %d,%d %dx%d, first frame %.0f ms; frame %d,%d %dx%d buffer %d,%d %dx%d\n",
           info.width, info.height, info.alpha, info.cropX, info.cropY, info.cropWidth, info.cropHeight,
           info.firstFrameSeconds * 1000, w.frame.x, w.frame.y, w.frame.width, w.frame.height, w.buffer.x, w.buffer.y,
           w.buffer.width, w.buffer.height);
    EXPECT_EQ(window.width, w.buffer.width);
    EXPECT_EQ(window.height, w.buffer.height);
    EXPECT_EQ(monitor.width, 1280);
    EXPECT_EQ(monitor.height, 720);

    // Where nothing covers it, the window's capture is what the screen shows there. The two streams
    // deliver frames on their own: while the new window still draws (mapped and focused a moment
    // ago), their latest frames may show different moments, so both are read again until they
    // agree (a window placed wrongly never does).
    int differing = differingInFrame(w, window, monitor);
    for (int tries = 0; differing != 0 && tries < 15; tries++) {
        usleep(200000);
        ASSERT_TRUE(cast.captureWindow(w, window, error)) << error;
        ASSERT_TRUE(cast.captureMonitor(monitor, error)) << error;
        differing = differingInFrame(w, window, monitor);
    }
    EXPECT_EQ(differing, 0) << "of " << w.frame.width * w.frame.height << " pixels";
    int x = 0, y = 0;
    swatchPoint(w, x, y);
    EXPECT_EQ(describe(at(window, x, y)), describe(Red));

    // Clicked, the swatch turns blue in the next frame or two; the capture asked right after
    // waits for them. The window is in front and focused first, as the helpers make their target
    // before acting, and the clicks are apart, not a double click.
    RemoteInput input;
    ASSERT_TRUE(input.open(d.busAddress, error)) << error;
    GDBusConnection* bus = connectDesktopBus(d);
    ASSERT_TRUE(bus);
    bool focused = false;
    EXPECT_TRUE(shellwindows::activate(bus, w.id, focused, error)) << error;
    disconnectDesktopBus(bus);
    for (const Pixel& expected : {Blue, Red}) {
        usleep(600000);
        ASSERT_TRUE(input.moveTo(x, y, error)) << error;
        ASSERT_TRUE(input.button(BTN_LEFT, true, error)) << error;
        ASSERT_TRUE(input.button(BTN_LEFT, false, error)) << error;
        cast.noteAction();
        double asked = mutterbus::monotonic();
        ASSERT_TRUE(cast.captureWindow(w, window, error)) << error;
        printf("capture after a click: %.1f ms\n", (mutterbus::monotonic() - asked) * 1000);
        EXPECT_EQ(describe(at(window, x, y)), describe(expected));
    }
    EXPECT_EQ(waitForLine(d.fixtureLog, "swatch red", 5), "swatch red");
}

TEST_F(GnomeCapture, AnotherWindowCoveringTheFixtureStaysOutOfItsCapture)
{
    // A larger blue window, which the shell places over the middle of the screen, in front.
    pid_t cover = launchFixture(d, "cover", {"--title", "Cover", "--geometry", "0,0,1000,680", "--swatch", "blue"});
    ASSERT_NE(cover, 0) << d.error;
    shellwindows::Window c;
    ASSERT_TRUE(pollUntil([&] { return (c = windowOf(d, cover)).shown; }, 20));
    int x = 0, y = 0;
    swatchPoint(w, x, y);
    ASSERT_TRUE(x >= c.frame.x && x < c.frame.x + c.frame.width && y >= c.frame.y && y < c.frame.y + c.frame.height)
        << "the cover does not cover the fixture's swatch";

    ASSERT_NO_FATAL_FAILURE(openCast());
    screencast::Image window, monitor;
    ASSERT_TRUE(cast.captureMonitor(monitor, error)) << error;
    ASSERT_TRUE(cast.captureWindow(w, window, error)) << error;
    EXPECT_NE(describe(at(monitor, x, y)), describe(Red)) << "the screen shows the covered swatch";
    EXPECT_EQ(describe(at(window, x, y)), describe(Red));
    EXPECT_EQ(describe(at(window, w.frame.x + 2, w.frame.y + w.frame.height - 4)), describe(Red));
}

TEST_F(GnomeCapture, CapturesAnswerAnErrorOnceTheCompositorIsGone)
{
    ASSERT_NO_FATAL_FAILURE(openCast());
    screencast::Image image;
    ASSERT_TRUE(cast.captureWindow(w, image, error)) << error;
    ASSERT_TRUE(cast.captureMonitor(image, error)) << error;
    auto shell = std::find_if(d.children.begin(), d.children.end(), [](auto& c) { return c.name == "gnome-shell"; });
    ASSERT_NE(shell, d.children.end());
    ASSERT_TRUE(stopChild(d, shell->pid));

    error.clear();
    EXPECT_FALSE(cast.captureWindow(w, image, error));
    EXPECT_NE(error, "");
    error.clear();
    EXPECT_FALSE(cast.captureMonitor(image, error));
    EXPECT_NE(error, "");
    cast.close();
    EXPECT_FALSE(cast.captureMonitor(image, error));
}
