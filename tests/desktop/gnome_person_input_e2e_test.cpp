// The person's input on the GNOME Wayland test desktop, told from the compositor's idle time: what
// our own remote-desktop session posts is not reported, input from a second, independent session
// (standing in for the person) after our post is, and our next post hides it again (the blind
// spot the rule has); without the idle monitor a poll is an error.
#include <gtest/gtest.h>

#include "gnome-testing.h"
#include "person-input.h"
#include "remote-input.h"

#include <linux/input-event-codes.h>
#include <time.h>

#include <algorithm>

static double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static void tap(RemoteInput& input, personinput::Watch* watch)
{
    std::string error;
    for (bool pressed : {true, false}) {
        ASSERT_TRUE(input.key(KEY_LEFTSHIFT, pressed, error)) << error;
        if (watch)
            watch->notePost();
    }
}

static bool pollOnce(personinput::Watch& watch)
{
    std::string error;
    std::optional<bool> moved = watch.poll(error);
    EXPECT_TRUE(moved.has_value()) << error;
    return moved.value_or(false);
}

TEST(GnomePersonInput, OursIsNotReportedTheOtherSessionsIs)
{
    DesktopOptions o = gnomeWaylandOptions();
    o.fixture = false;
    ScopedDesktop s(o);
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    GDBusConnection* bus = connectDesktopBus(d);
    ASSERT_TRUE(bus);
    RemoteInput ours, person;
    std::string error;
    ASSERT_TRUE(ours.open(d.busAddress, error)) << error;
    ASSERT_TRUE(person.open(d.busAddress, error)) << error;  // its warm-up comes before our post
    personinput::Watch watch(bus);

    // How far the idle time read right after a post lies below the time since it (what the
    // margin has to cover), printed for the record; the rule's answer is what is checked.
    double below = -1e9, above = -1e9, slowestRead = 0;
    for (int i = 0; i < 20; i++) {
        tap(ours, &watch);
        double posted = now();
        g_usleep(5000 * (i % 4));
        double asked = now(), idle = 0;
        ASSERT_TRUE(personinput::readIdleTime(bus, idle, error)) << error;
        slowestRead = std::max(slowestRead, now() - asked);
        below = std::max(below, (asked - posted) - idle);
        above = std::max(above, idle - (asked - posted));
        EXPECT_FALSE(pollOnce(watch)) << "our own post " << i << " was reported";
    }
    printf("idle time after our post: at most %.1f ms below, %.1f ms above the time since it; "
           "slowest read %.2f ms\n",
           below * 1000, above * 1000, slowestRead * 1000);
    for (int i = 0; i < 6; i++, g_usleep(50000))
        EXPECT_FALSE(pollOnce(watch)) << "our own post was reported " << i * 50 << " ms later";

    tap(person, nullptr);
    g_usleep(100000);
    EXPECT_TRUE(pollOnce(watch)) << "the other session's key 0.1 s after our post was not reported";
    EXPECT_TRUE(pollOnce(watch)) << "reported once only";

    tap(ours, &watch);
    EXPECT_FALSE(pollOnce(watch)) << "the person's earlier key still shows after our next post";
    disconnectDesktopBus(bus);
}

// Where the compositor is not GNOME's (here an X11 desktop's session bus), a poll is an error,
// never "nobody moved".
TEST(GnomePersonInput, WithoutTheIdleMonitorAPollIsAnError)
{
    DesktopOptions o;
    o.fixture = false;
    ScopedDesktop s(o);
    ASSERT_TRUE(s.started) << s.desktop.error;
    GDBusConnection* bus = connectDesktopBus(s.desktop);
    ASSERT_TRUE(bus);
    personinput::Watch watch(bus);
    std::string error;
    EXPECT_EQ(watch.poll(error), std::nullopt);
    EXPECT_NE(error.find("idle monitor did not answer"), std::string::npos) << error;
    disconnectDesktopBus(bus);
}
