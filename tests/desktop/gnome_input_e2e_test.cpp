// Input posted through the compositor's remote-desktop session on the GNOME Wayland test desktop:
// keys by evdev code and clicks at global points reach the GTK 3 fixture, the session's first key
// included (the warm-up spends the one that would be lost), and every ending of the session
// releases what it still holds.
#include <gtest/gtest.h>

#include "gnome-testing.h"
#include "remote-input.h"

#include <linux/input-event-codes.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>

// GTK 3 on Wayland reports points in its window's own surface, which starts at the buffer (its
// shadows included): a global point less the buffer's origin.
static std::string pointIn(const shellwindows::Window& w, int x, int y)
{
    return std::to_string(x - w.buffer.x) + " " + std::to_string(y - w.buffer.y);
}

TEST(GnomeInput, KeysAndClicksReachTheFixtureFromTheFirstKeyOn)
{
    ScopedDesktop s(gnomeWaylandOptions());
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    shellwindows::Window w = fixtureWindowOn(d);
    ASSERT_NE(w.id, 0u);
    RemoteInput input;
    std::string error;
    ASSERT_TRUE(input.open(d.busAddress, error)) << error;
    for (uint32_t code : {KEY_H, KEY_I}) {
        ASSERT_TRUE(input.key(code, true, error)) << error;
        ASSERT_TRUE(input.key(code, false, error)) << error;
    }
    EXPECT_NE(waitForLine(d.fixtureLog, "key h", 10), "") << "the session's first key was lost";
    EXPECT_NE(waitForLine(d.fixtureLog, "key i", 10), "");

    // The red swatch fills the bottom of the window: a click there presses no widget.
    int x = w.frame.x + w.frame.width / 2, y = w.frame.y + w.frame.height - 20;
    ASSERT_TRUE(input.moveTo(x, y, error)) << error;
    ASSERT_TRUE(input.button(BTN_LEFT, true, error)) << error;
    ASSERT_TRUE(input.button(BTN_LEFT, false, error)) << error;
    EXPECT_EQ(waitForLine(d.fixtureLog, "press 1", 10), "press 1 " + pointIn(w, x, y));
    EXPECT_EQ(waitForLine(d.fixtureLog, "release 1", 10), "release 1 " + pointIn(w, x, y));
}

// The compositor releases what a session holds when the session ends, so a button held stays
// held through nothing we do: closed by us (which also releases first), or its owner killed.
TEST(GnomeInput, EveryEndingOfTheSessionReleasesWhatItHolds)
{
    ScopedDesktop s(gnomeWaylandOptions());
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    shellwindows::Window w = fixtureWindowOn(d);
    ASSERT_NE(w.id, 0u);
    int x = w.frame.x + w.frame.width / 2, y = w.frame.y + w.frame.height - 20;
    std::string error;
    {
        RemoteInput input;
        ASSERT_TRUE(input.open(d.busAddress, error)) << error;
        ASSERT_TRUE(input.moveTo(x, y, error)) << error;
        ASSERT_TRUE(input.button(BTN_LEFT, true, error)) << error;
        ASSERT_NE(waitForLine(d.fixtureLog, "press 1", 10), "");
        EXPECT_EQ(waitForLine(d.fixtureLog, "release 1", 0.3), "") << "released before the session closed";
    }
    // The release travels through the compositor to the fixture: it is awaited, not read at once.
    EXPECT_EQ(waitForLine(d.fixtureLog, "release 1", 10), "release 1 " + pointIn(w, x, y))
        << "closed, the button stayed pressed";

    DesktopPipes pipes;
    pid_t probe = launchPiped(d, "probe", {REMOTE_INPUT_PROBE, std::to_string(x), std::to_string(y)}, pipes);
    ASSERT_NE(probe, 0);
    LineReader reader{pipes.output, ""};
    ASSERT_EQ(reader.next(20), "pressed");
    ASSERT_TRUE(pollUntil([&] { return readLines(d.fixtureLog).back().rfind("press 1", 0) == 0; }, 10));
    kill(probe, SIGKILL);
    EXPECT_EQ(waitChildExit(d, probe, 10), 128 + SIGKILL);
    EXPECT_TRUE(pollUntil([&] { return readLines(d.fixtureLog).back().rfind("release 1", 0) == 0; }, 10))
        << "killed, the button stayed pressed";
    close(pipes.input);
    close(pipes.output);
}
