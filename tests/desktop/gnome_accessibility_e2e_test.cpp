// Accessibility coordinates on the GNOME Wayland test desktop: a button of the GTK 3 fixture
// (which counts from its buffer, shadows included) is read at its true global place, shown by a
// click through the compositor's remote-desktop session at the translated centre pressing it, and
// a hit test at a global point finds the button there.
#include <gtest/gtest.h>

#include "accessible-places.h"
#include "gnome-desktop.h"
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

TEST(GnomeAccessibility, AGtk3ButtonIsReadAtItsGlobalPlaceAndFoundThereByAHitTest)
{
    DesktopOptions o;
    o.kind = DesktopKind::GnomeWayland;
    o.timeout = 60;
    ScopedDesktop s(o);
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    useDesktopHere(d);
    ASSERT_TRUE(atspi::start());
    GDBusConnection* bus = connectDesktopBus(d);
    ASSERT_TRUE(bus);
    atspi::Ref app;
    ASSERT_TRUE(pollUntil([&] { return (app = atspi::application(d.fixturePid)) != nullptr; }, 20));
    atspi::Ref ok = find(app, ATSPI_ROLE_PUSH_BUTTON, "OK");
    ASSERT_TRUE(ok);

    std::string error;
    accessibleplaces::Placement placement;
    ASSERT_TRUE(accessibleplaces::placementOf(bus, ok, placement, error)) << error;
    EXPECT_EQ(placement.origin, accessibleplaces::Origin::Buffer);
    EXPECT_EQ(placement.window.pid, d.fixturePid);
    std::optional<atspi::Box> box = accessibleplaces::globalExtents(bus, ok, error);
    ASSERT_TRUE(box) << error;
    const shellwindows::Rect& frame = placement.window.frame;
    EXPECT_TRUE(box->x >= frame.x && box->y >= frame.y && box->x + box->w <= frame.x + frame.width &&
                box->y + box->h <= frame.y + frame.height)
        << "the button lies outside its window's frame";
    int x = box->x + box->w / 2, y = box->y + box->h / 2;

    // Counted from the frame instead, the centre would lie 23 pixels lower, below the button (the
    // buffer's top shadow is taller than half the button): the click tells the two apart.
    RemoteInput input;
    ASSERT_TRUE(input.open(d.busAddress, error)) << error;
    click(input, x, y);
    EXPECT_NE(waitForLine(d.fixtureLog, "clicked OK", 10), "") << "a click at " << x << "," << y << " missed OK";

    atspi::Ref hit = accessibleplaces::objectAt(bus, x, y, error);
    EXPECT_EQ(error, "");
    ASSERT_TRUE(hit) << "nothing found at " << x << "," << y;
    EXPECT_TRUE(atspi::sameObject(hit, ok)) << "found " << atspi::name(hit).value_or("?");
    atspi::Ref press = find(app, ATSPI_ROLE_PUSH_BUTTON, "Press me");
    std::optional<atspi::Box> pressBox = accessibleplaces::globalExtents(bus, press, error);
    ASSERT_TRUE(pressBox) << error;
    hit = accessibleplaces::objectAt(bus, pressBox->x + 3, pressBox->y + 3, error);
    EXPECT_TRUE(atspi::sameObject(hit, press)) << "found " << (hit ? atspi::name(hit).value_or("?") : "nothing");

    // Beside the window (its shadow included) nothing answers, and that is no error.
    hit = accessibleplaces::objectAt(bus, frame.x + frame.width + 5, frame.y + frame.height / 2, error);
    EXPECT_FALSE(hit);
    EXPECT_EQ(error, "");
    input.close();
    disconnectDesktopBus(bus);
}
