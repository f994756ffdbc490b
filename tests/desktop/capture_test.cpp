// The capture worker on a real desktop: only the target's windows, also where another window
// covers them, composed over transparency, scaled, delivered in order through the eventfd, with
// buffers reused.
#include <gtest/gtest.h>
// X headers after GoogleTest: their None and Bool macros break GoogleTest's headers.
#include "capture.h"
#include "desktop.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

// Quietly ending with status 0, as the helper does, would pass a test that lost its desktop.
[[noreturn]] static void serverLost()
{
    fprintf(stderr, "the X server went away\n");
    _exit(99);
}

static const bool LostServerFails = (x11::setServerLostHandler(serverLost), true);

static const uint32_t Red = 0xFFFF0000;  // the fixture's swatch, as an ARGB32 word

static uint32_t pixelAt(const x11::CaptureResult& r, int x, int y)
{
    uint32_t word;
    std::memcpy(&word, r.data.data() + size_t(y) * r.stride + size_t(x) * 4, 4);
    return word;
}

static bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDesktop(d, options)) << d.error;
        ASSERT_TRUE(x11::openConnection(c, d.display.c_str()));
        worker = x11::startCaptureWorker(d.display.c_str());
        ASSERT_NE(worker, nullptr);
        auto shown = x11::displays(c);
        ASSERT_FALSE(shown.empty());
        display = shown[0].id;
        frame = frameOf(d.fixturePid);
    }
    void TearDown() override
    {
        x11::stopCaptureWorker(worker);
        x11::closeConnection(c);
        stopDesktop(d);
    }
    x11::Rect frameOf(pid_t pid)
    {
        std::vector<x11::WindowEntry> windows;
        x11::windowList(c, windows);
        for (auto& w : windows)
            if (w.ownerPid == pid && w.layer == 0)
                return w.bounds;
        ADD_FAILURE() << "no window of " << pid;
        return {};
    }
    x11::CaptureResult capture(pid_t pid, x11::Rect source, int width, int height)
    {
        x11::queueCapture(worker, {display, source, width, height, pid, {}, {}});
        x11::CaptureResult r;
        EXPECT_TRUE(readable(x11::captureReadyFd(worker), 5000));
        EXPECT_TRUE(x11::takeCaptureResult(worker, r));
        return r;
    }
    // A point of the swatch, which fills the bottom of the fixture's 480 x 360 client area.
    double swatchX() { return frame.x + frame.w / 2; }
    double swatchY() { return frame.y + frame.h - 20; }

    DesktopOptions options;
    Desktop d;
    x11::Connection c;
    x11::CaptureWorker* worker = nullptr;
    uint32_t display = 0;
    x11::Rect frame;
};

TEST_F(Capture, TheTargetWindowAtFullSizeIsOpaqueWithItsPixels)
{
    int w = int(frame.w), h = int(frame.h);
    x11::CaptureResult r = capture(d.fixturePid, frame, w, h);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.windows, 1);
    ASSERT_EQ(r.width, w);
    ASSERT_EQ(r.height, h);
    EXPECT_EQ(r.stride, w * 4);
    EXPECT_EQ(pixelAt(r, w / 2, h - 20), Red);
    int transparent = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            transparent += (pixelAt(r, x, y) >> 24) != 0xFF;
    EXPECT_EQ(transparent, 0);
}

// Screens of other depths: 16 bits (5-6-5) and 30 bits (10 per channel) capture the same pixels.
struct DepthRow {
    const char* name;
    std::string screen;
};
void PrintTo(const DepthRow& row, std::ostream* os) { *os << row.name; }

class CaptureAtDepth : public Capture, public ::testing::WithParamInterface<DepthRow> {
protected:
    CaptureAtDepth() { options.screen = GetParam().screen; }
};

TEST_P(CaptureAtDepth, CapturesTheSamePixels)
{
    int w = int(frame.w), h = int(frame.h);
    x11::CaptureResult r = capture(d.fixturePid, frame, w, h);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.windows, 1);
    EXPECT_EQ(pixelAt(r, w / 2, h - 20), Red);
}

INSTANTIATE_TEST_SUITE_P(Depths, CaptureAtDepth,
                         ::testing::Values(DepthRow{"depth16", "1280x800x16"}, DepthRow{"depth30", "1280x800x30"}),
                         [](const ::testing::TestParamInfo<DepthRow>& info) { return std::string(info.param.name); });

// Another application's window over the target, put there after the worker started or already
// there when it started. Without a compositing manager, the window redirected at start holds the
// cover's pixels where the cover hid it until the target draws again: the first capture must not
// show them either.
class CaptureUnderCover : public Capture, public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureUnderCover, OnlyTheTargetIsDrawnEvenWhereAnotherWindowCoversIt)
{
    bool coverFirst = GetParam();
    if (coverFirst)
        x11::stopCaptureWorker(std::exchange(worker, nullptr));
    int coverX = int(swatchX()) - 50, coverY = int(swatchY()) - 50;
    pid_t cover = launchFixture(d, "cover",
                                {"--app-id", "org.krelvo.Cover", "--geometry",
                                 std::to_string(coverX) + "," + std::to_string(coverY) + ",300,200"});
    ASSERT_NE(cover, 0) << d.error;
    x11::Rect over = frameOf(cover);
    ASSERT_TRUE(over.x < swatchX() && over.y < swatchY()) << "the cover must hide the swatch";
    if (coverFirst) {
        worker = x11::startCaptureWorker(d.display.c_str());
        ASSERT_NE(worker, nullptr);
    }

    // The whole 1920 x 1080 display at half size.
    x11::CaptureResult r = capture(d.fixturePid, {0, 0, 1920, 1080}, 960, 540);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(pixelAt(r, int(swatchX() / 2), int(swatchY() / 2)), Red);
    EXPECT_EQ(pixelAt(r, 2, 2), 0u) << "the desktop is transparent";
    int outsideX = int(over.x + over.w - 10) / 2, outsideY = int(over.y + over.h - 10) / 2;
    ASSERT_GT(outsideY * 2, frame.y + frame.h) << "a point of the cover below the target";
    EXPECT_EQ(pixelAt(r, outsideX, outsideY), 0u) << "another application is not drawn";

    x11::CaptureResult other = capture(cover, {0, 0, 1920, 1080}, 960, 540);
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(pixelAt(other, int(frame.x + 20) / 2, int(frame.y + 40) / 2), 0u);
    EXPECT_EQ(pixelAt(other, outsideX, outsideY) >> 24, 0xFFu);
}

INSTANTIATE_TEST_SUITE_P(Covers, CaptureUnderCover, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThereBeforeTheWorker" : "PutThereAfterwards");
                         });

// A target that does not draw again (stopped here) is waited for a moment only; what a window of
// another client hid of it at start is then left black, never that window's pixels (green here),
// unless a compositing window manager kept it drawn.
TEST_F(Capture, WhatATargetHasNotDrawnSinceItWasHiddenIsNeverShown)
{
    x11::stopCaptureWorker(std::exchange(worker, nullptr));
    Display* other = XOpenDisplay(d.display.c_str());
    ASSERT_TRUE(other);
    XSetWindowAttributes green{};
    green.background_pixel = 0x00FF00;
    green.override_redirect = True;
    ::Window cover =
        XCreateWindow(other, DefaultRootWindow(other), int(swatchX()) - 50, int(swatchY()) - 50, 300, 200, 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &green);
    XMapRaised(other, cover);
    XSync(other, False);
    ASSERT_EQ(kill(d.fixturePid, SIGSTOP), 0);
    worker = x11::startCaptureWorker(d.display.c_str());
    x11::CaptureResult r;
    if (worker)
        r = capture(d.fixturePid, {0, 0, 1920, 1080}, 960, 540);
    kill(d.fixturePid, SIGCONT);
    XCloseDisplay(other);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(r.ok);
    // A compositing window manager has the window redirected, so its hidden part mostly holds what
    // the target drew there, the swatch; KWin at times had not kept it (black then, as without one).
    uint32_t hidden = pixelAt(r, int(swatchX() / 2), int(swatchY() / 2)), black = 0xFF000000u;
    EXPECT_NE(hidden, 0xFF00FF00u) << "the cover's pixels were shown";
    if (d.compositing)
        EXPECT_TRUE(hidden == Red || hidden == black) << std::hex << hidden;
    else
        EXPECT_EQ(hidden, black);
    EXPECT_EQ(pixelAt(r, int(frame.x + 20) / 2, int(frame.y + 40) / 2) >> 24, 0xFFu) << "the rest is drawn";
}

TEST_F(Capture, ScalesAPartOfTheDisplayToTheRequestedSize)
{
    // The lower half of the window, at a quarter of its width and half its height.
    x11::Rect lower{frame.x, frame.y + frame.h / 2, frame.w, frame.h / 2};
    int w = int(frame.w / 4), h = int(frame.h / 4);
    x11::CaptureResult r = capture(d.fixturePid, lower, w, h);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.width, w);
    ASSERT_EQ(r.height, h);
    EXPECT_EQ(pixelAt(r, int((swatchX() - lower.x) * w / lower.w), int((swatchY() - lower.y) * h / lower.h)), Red);
    EXPECT_EQ(pixelAt(r, 0, 0) >> 24, 0xFFu);
}

TEST_F(Capture, ResultsArriveInOrderAndTheFdFollowsTheQueue)
{
    uint64_t a = x11::queueCapture(worker, {display, frame, 64, 48, d.fixturePid, {}, {}});
    uint64_t b = x11::queueCapture(worker, {display + 12345, frame, 64, 48, d.fixturePid, {}, {}});
    uint64_t e = x11::queueCapture(worker, {display, frame, 0, 48, d.fixturePid, {}, {}});
    uint64_t f = x11::queueCapture(worker, {display, frame, 64, 48, d.fixturePid, {}, {}});
    std::vector<std::pair<uint64_t, bool>> seen;
    while (seen.size() < 4 && readable(x11::captureReadyFd(worker), 5000)) {
        x11::CaptureResult r;
        while (x11::takeCaptureResult(worker, r))
            seen.emplace_back(r.ticket, r.ok);
    }
    std::vector<std::pair<uint64_t, bool>> want = {{a, true}, {b, false}, {e, false}, {f, true}};
    EXPECT_EQ(seen, want);
    EXPECT_FALSE(readable(x11::captureReadyFd(worker), 0));
    x11::CaptureResult none;
    EXPECT_FALSE(x11::takeCaptureResult(worker, none));
}

// A reused buffer keeps nothing of what it held: around the target's window, and everywhere when
// the process has no window, it is transparent.
TEST_F(Capture, ARecycledBufferIsReusedAndHoldsNothingOld)
{
    x11::CaptureResult first = capture(d.fixturePid, frame, 200, 150);
    ASSERT_TRUE(first.ok);
    const uint8_t* memory = first.data.data();
    std::fill(first.data.begin(), first.data.end(), 0xAB);
    x11::recycleCaptureBuffer(worker, std::move(first.data));
    x11::CaptureResult second = capture(d.fixturePid, frame, 160, 120);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.data.data(), memory);
    EXPECT_EQ(second.data.size(), size_t(160 * 4 * 120));

    struct Case {
        const char* what;
        pid_t pid;
    } cases[] = {{"around the window", d.fixturePid}, {"no window at all", getpid()}};
    for (const Case& c : cases) {
        std::fill(second.data.begin(), second.data.end(), 0xAB);
        x11::recycleCaptureBuffer(worker, std::move(second.data));
        second = capture(c.pid, {0, 0, 1920, 1080}, 96, 54);
        ASSERT_TRUE(second.ok) << c.what;
        EXPECT_EQ(pixelAt(second, 1, 1), 0u) << c.what;
        EXPECT_EQ(pixelAt(second, 95, 53), 0u) << c.what;
    }
}

// The job's rectangle is local to its display: with a primary monitor added on the right half,
// the fixture stays at its place on the whole-screen display and is not on the main one.
TEST_F(Capture, SourceRectanglesAreLocalToTheJobsDisplay)
{
    std::string xrandr = "DISPLAY=" + d.display + " xrandr --setmonitor '*right' 960/254x1080/286+960+0 none";
    ASSERT_EQ(system(xrandr.c_str()), 0);
    auto shown = x11::displays(c);
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_EQ(shown[1].id, display);
    ASSERT_EQ(frameOf(d.fixturePid).x, frame.x - 960);
    // On the left display the fixture keeps its display-local place: the old global one.
    x11::CaptureResult r = capture(d.fixturePid, frame, int(frame.w), int(frame.h));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(pixelAt(r, int(frame.w / 2), int(frame.h - 20)), Red);
    EXPECT_EQ(pixelAt(r, 0, 0) >> 24, 0xFFu);

    display = shown[0].id;
    x11::CaptureResult main = capture(d.fixturePid, {0, 0, 960, 1080}, 480, 540);
    ASSERT_TRUE(main.ok);
    EXPECT_EQ(main.windows, 1);
    int opaque = 0;
    for (int y = 0; y < main.height; y++)
        for (int x = 0; x < main.width; x++)
            opaque += pixelAt(main, x, y) != 0;
    EXPECT_EQ(opaque, 0) << "the fixture is not on the main display";
}

// A 32-bit window keeps its transparency: the half-transparent swatch comes out premultiplied.
TEST_F(Capture, TranslucentWindowsKeepTheirAlpha)
{
    pid_t glass =
        launchFixture(d, "glass", {"--app-id", "org.krelvo.Glass", "--translucent", "--geometry", "700,100,480,360"});
    ASSERT_NE(glass, 0) << d.error;
    x11::Rect f = frameOf(glass);
    x11::CaptureResult r = capture(glass, f, int(f.w), int(f.h));
    ASSERT_TRUE(r.ok);
    uint32_t swatch = pixelAt(r, int(f.w / 2), int(f.h - 20));
    EXPECT_NEAR(int(swatch >> 24), 0x80, 1);
    EXPECT_NEAR(int(swatch >> 16 & 0xFF), 0x80, 1);
    EXPECT_EQ(swatch & 0xFFFF, 0u);
    EXPECT_EQ(pixelAt(r, int(f.w / 2), 40) >> 24, 0xFFu) << "the rest of the window is opaque";
}

TEST_F(Capture, ContentListsDisplaysAndApplicationsWithWindows)
{
    std::vector<uint32_t> ids;
    std::vector<pid_t> pids;
    ASSERT_TRUE(x11::captureContent(c, ids, pids));
    EXPECT_EQ(ids, std::vector<uint32_t>{display});
    EXPECT_NE(std::find(pids.begin(), pids.end(), d.fixturePid), pids.end());
    // The server takes an ended client's windows away once it has seen its connection close,
    // a moment after the process is gone.
    stopChild(d, d.fixturePid);
    bool read = false, listed = true;
    pollUntil(
        [&] {
            read = x11::captureContent(c, ids, pids);
            listed = read && std::find(pids.begin(), pids.end(), d.fixturePid) != pids.end();
            return read && !listed;
        },
        5);
    ASSERT_TRUE(read);
    EXPECT_FALSE(listed) << "an ended application is still listed";
}
