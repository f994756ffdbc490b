// Accessibility coordinates on the GNOME Wayland test desktop: a button of the GTK 3 fixture
// (which counts from its buffer, shadows included) and one of a GTK 4 fixture (which counts from
// its frame) and of the GTK 3 fixture through Xwayland (which answers global points) are read at
// their true global places, shown by a click through the compositor's
// remote-desktop session at a translated point pressing each, and a hit test at a global point
// finds the button there. One desktop serves the suite: the accessibility library connects to
// one bus per process.
#include <gtest/gtest.h>

#include "accessible-places.h"
#include "gnome-testing.h"
#include "desktop-internal.h"
#include "remote-input.h"

#include <atspi/atspi.h>
#include <linux/input-event-codes.h>

// The first object below root with the role and name, depth first.
static atspi::Ref find(const atspi::Ref& root, int role, const std::string& name, int depth = 0)
{
    if (!root || depth > 32)
        return nullptr;
    if (atspi::role(root) == role && atspi::name(root) == name)
        return root;
    for (const atspi::Ref& child : atspi::children(root))
        if (atspi::Ref found = find(child, role, name, depth + 1))
            return found;
    return nullptr;
}

static void click(RemoteInput& input, int x, int y)
{
    std::string error;
    ASSERT_TRUE(input.moveTo(x, y, error)) << error;
    ASSERT_TRUE(input.button(BTN_LEFT, true, error)) << error;
    ASSERT_TRUE(input.button(BTN_LEFT, false, error)) << error;
}

static DesktopOptions withXwayland()
{
    DesktopOptions o = gnomeWaylandOptions();
    o.xwayland = true;
    return o;
}

class GnomeAccessibility : public SharedGnomeDesktop<withXwayland> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Shared->started) << Shared->desktop.error;
        ASSERT_TRUE(atspi::start());
        Bus = connectDesktopBus(Shared->desktop);
        ASSERT_TRUE(Bus);
        std::string error;
        ASSERT_TRUE(Input.open(Shared->desktop.busAddress, error)) << error;
    }
    void TearDown() override
    {
        Input.close();
        if (Bus)
            disconnectDesktopBus(Bus);
    }

    // The button is placed with the toolkit's origin, and a click at the global point dy pixels
    // below its top presses it; a hit test there finds it.
    void clickAndHitTest(const atspi::Ref& button, accessibleplaces::Origin origin, int dy, const std::string& log)
    {
        std::string error, name = atspi::name(button).value_or("?");
        accessibleplaces::Placement placement;
        ASSERT_TRUE(accessibleplaces::placementOf(Bus, button, placement, error)) << error;
        EXPECT_EQ(placement.origin, origin);
        std::optional<atspi::Box> box = accessibleplaces::globalExtents(Bus, button, error);
        ASSERT_TRUE(box) << error;
        const shellwindows::Rect& frame = placement.window.frame;
        EXPECT_TRUE(box->x >= frame.x && box->y >= frame.y && box->x + box->w <= frame.x + frame.width &&
                    box->y + box->h <= frame.y + frame.height)
            << name << " lies outside its window's frame";
        int x = box->x + box->w / 2, y = box->y + dy;
        click(Input, x, y);
        EXPECT_NE(waitForLine(log, "clicked " + name, 10), "") << "a click at " << x << "," << y << " missed " << name;
        atspi::Ref hit = accessibleplaces::objectAt(Bus, x, y, error);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(atspi::sameObject(hit, button))
            << "at " << x << "," << y << " found " << (hit ? atspi::name(hit).value_or("?") : "nothing");
    }

    GDBusConnection* Bus = nullptr;
    RemoteInput Input;
};

// The OK button of pid's window once its application shows it on the accessibility bus; null when
// it has not within 20 s.
static atspi::Ref okButtonOf(pid_t pid)
{
    atspi::Ref ok;
    pollUntil(
        [&] {
            atspi::newRound();
            atspi::Ref app = atspi::application(pid);
            return app && (ok = find(app, ATSPI_ROLE_PUSH_BUTTON, "OK"));
        },
        20);
    return ok;
}

// Counted from the frame instead, the centre of GTK 3's OK would lie 23 pixels lower, below the
// button (the buffer's top shadow is taller than half the button): the click tells them apart.
TEST_F(GnomeAccessibility, AGtk3ButtonIsReadAtItsGlobalPlaceAndFoundThereByAHitTest)
{
    Desktop& d = Shared->desktop;
    atspi::Ref app;
    ASSERT_TRUE(pollUntil([&] { return (app = atspi::application(d.fixturePid)) != nullptr; }, 20));
    atspi::Ref ok = find(app, ATSPI_ROLE_PUSH_BUTTON, "OK");
    ASSERT_TRUE(ok);
    clickAndHitTest(ok, accessibleplaces::Origin::Buffer, 17, d.fixtureLog);
    atspi::Ref press = find(app, ATSPI_ROLE_PUSH_BUTTON, "Press me");
    ASSERT_TRUE(press);
    clickAndHitTest(press, accessibleplaces::Origin::Buffer, 3, d.fixtureLog);

    // Beside the window (over its shadow) nothing answers, and that is no error.
    std::string error;
    accessibleplaces::Placement placement;
    ASSERT_TRUE(accessibleplaces::placementOf(Bus, ok, placement, error)) << error;
    const shellwindows::Rect& frame = placement.window.frame;
    EXPECT_FALSE(accessibleplaces::objectAt(Bus, frame.x + frame.width + 5, frame.y + frame.height / 2, error));
    EXPECT_EQ(error, "");
}

// Counted from the buffer instead, GTK 4's buttons would read 12 pixels higher: 3 pixels below
// the top they would say lies in the gap above the button.
TEST_F(GnomeAccessibility, AGtk4ButtonCountsFromTheFrame)
{
    Desktop& d = Shared->desktop;
    std::string log = d.dir + "/gtk4.log";
    pid_t pid = launchOnDesktop(d, "gtk4", {"/usr/bin/python3", GTK4_FIXTURE}, {}, log);
    ASSERT_NE(pid, 0) << d.error;
    ASSERT_NE(waitForLine(log, "ready", 20), "") << "the GTK 4 fixture did not start";
    ASSERT_TRUE(pollUntil([&] { return gnomeListsWindowOf(d, pid); }, 20)) << "its window was not shown";
    // As for the X11 fixture below: read the button once the shell has placed the window (in a full
    // run the click went 3 pixels below where the button had been read, and missed it).
    ASSERT_NE(settledWindowOf(d, pid).id, 0u) << "the GTK 4 fixture's window kept moving";
    atspi::Ref ok = okButtonOf(pid);
    ASSERT_TRUE(ok) << "no OK button of the GTK 4 fixture on the accessibility bus";
    clickAndHitTest(ok, accessibleplaces::Origin::Frame, 3, log);
    stopChild(d, pid);
}

// Through Xwayland the toolkit answers global points: nothing is added. Adding the frame's origin,
// as for a Wayland client, would put the point as far off as the window is from the top-left.
TEST_F(GnomeAccessibility, AnXwaylandButtonIsAlreadyGlobal)
{
    Desktop& d = Shared->desktop;
    pid_t pid = launchFixture(d, "x11-fixture", {"--title", "X11 fixture"}, {"GDK_BACKEND=x11"});
    ASSERT_NE(pid, 0) << d.error;
    // The shell may still move an Xwayland window it already shows (seen twice in full runs: the
    // button read at its first place, then clicked after the window had moved).
    ASSERT_NE(settledWindowOf(d, pid).id, 0u) << "the X11 fixture's window kept moving";
    atspi::Ref ok = okButtonOf(pid);
    ASSERT_TRUE(ok) << "no OK button of the X11 fixture on the accessibility bus";
    clickAndHitTest(ok, accessibleplaces::Origin::Global, 3, d.dir + "/x11-fixture.log");
    stopChild(d, pid);
}
