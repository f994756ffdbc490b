// The real screen-control program on the GNOME Wayland test desktop, where it reaches the
// windows through our shell extension and the compositor's own interfaces: its permission and
// application answers, a capture of the fixture's window only (also right after a click that
// changed it), element_at and focused over the fixture's widgets at their global places, a click,
// drag, scroll and key as the fixture receives them, another input session's input stopping a
// watching session while its own does not, every ending mid-drag letting go of the button, and
// moves reaching a second monitor.
#include <gtest/gtest.h>

#include "gnome-testing.h"
#include "picture.h"
#include "remote-input.h"
#include "serving.h"

#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

static const char* const Program = SCREEN_CONTROL_PROGRAM;
// The fixture's Wayland application id, which names it on this desktop.
static const char* const FixtureId = "krelvo-fixture";
static const int ReturnKey = 36;  // the virtual key code of Return

struct Spot {
    int x = -1, y = -1;
};

class GnomeServe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s.started) << s.desktop.error;
        window = fixtureWindowOn(d);
        ASSERT_NE(window.id, 0u) << "the fixture's window is not listed";
    }

    void serve() { ASSERT_TRUE(served.start(Program, FixtureId, 600000)) << served.ready; }

    json elementAt(Spot at) { return served.ask({{"cmd", "element_at"}, {"x", at.x}, {"y", at.y}}); }

    // The first point down a vertical line over the fixture whose innermost element matches.
    Spot findDown(int x, const std::function<bool(const json&)>& match)
    {
        for (int y = window.frame.y + 20; y < window.frame.y + window.frame.height; y += 4) {
            json chain = elementAt({x, y})["chain"];
            if (chain.is_array() && !chain.empty() && match(chain[0]))
                return {x, y + 4};  // a little inside the widget
        }
        return {};
    }

    ScopedDesktop s{gnomeWaylandOptions()};
    Desktop& d = s.desktop;
    shellwindows::Window window;
    ServedProgram served{d};
};

TEST_F(GnomeServe, ChecksAndListsTheApplicationsTheShellShows)
{
    DesktopRun check = runToEnd(d, "check", {Program, "--check"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(json::parse(check.out, nullptr, false), json({{"accessibility", true}, {"screen", true}})) << check.out;

    DesktopRun listed = runToEnd(d, "apps", {Program, "--apps"});
    json apps = json::parse(listed.out, nullptr, false)["apps"];
    ASSERT_TRUE(apps.is_array()) << listed.out;
    auto fixture = std::find_if(apps.begin(), apps.end(), [&](const json& a) { return a["pid"] == d.fixturePid; });
    ASSERT_NE(fixture, apps.end()) << listed.out;
    EXPECT_EQ((*fixture)["bundle_id"], FixtureId);
    EXPECT_EQ((*fixture)["active"], true);
}

// The swatch at the bottom of the fixture is red; nothing of another application is drawn.
TEST_F(GnomeServe, CaptureShowsTheFixtureWindowAtItsPlace)
{
    serve();
    json shot = served.ask({{"cmd", "capture"}});
    ASSERT_EQ(shot["ok"], true) << shot.dump().substr(0, 300);
    EXPECT_EQ(shot["display"], json({{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 720}}));
    std::optional<Picture> picture = decodeJpeg(fromBase64(shot["data"].get<std::string>()));
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 1280);
    ASSERT_EQ(picture->height, 720);
    int left = picture->width, top = picture->height, right = -1, bottom = -1;
    for (int y = 0; y < picture->height; y++)
        for (int x = 0; x < picture->width; x++) {
            const unsigned char* p = picture->at(x, y);
            if (p[0] > 200 && p[1] < 60 && p[2] < 60)
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, 0) << "no red swatch in the picture";
    const shellwindows::Rect& f = window.frame;
    EXPECT_GE(left, f.x);
    EXPECT_LE(right, f.x + f.width);
    EXPECT_GE(top, f.y + f.height / 2) << "the swatch fills the window's bottom";
    EXPECT_LE(bottom, f.y + f.height);
    for (auto [x, y] : {std::pair{2, 2}, {1277, 717}, {f.x - 40, f.y + 10}})
        if (x >= 0 && x < 1280) {
            const unsigned char* p = picture->at(x, y);
            EXPECT_LT(p[0] + p[1] + p[2], 40) << "outside the fixture at " << x << "," << y;
        }
}

TEST_F(GnomeServe, ElementAtFindsTheButtonThatAClickPresses)
{
    serve();
    Spot at = findDown(window.frame.x + 40, [](const json& e) { return e["label"] == "Press me"; });
    ASSERT_GE(at.y, 0) << "no \"Press me\" button found down the fixture";
    json hit = elementAt(at);
    EXPECT_EQ(hit["inside_app"], true) << hit;
    EXPECT_EQ(hit["owner_is_target"], 1) << hit;
    EXPECT_EQ(hit["chain"][0]["role"], "AXButton") << hit;

    EXPECT_EQ(served.ask({{"cmd", "click"}, {"x", at.x}, {"y", at.y}}), json({{"ok", true}}));
    EXPECT_NE(waitForLine(d.fixtureLog, "clicked Press me", 10), "");
    EXPECT_EQ(served.ask({{"cmd", "cursor"}}), json({{"ok", true}, {"x", at.x}, {"y", at.y}}));
    // The click gave the button the keyboard focus, which the toolkit reports once a keyboard
    // exists on the seat (the program's input session made one).
    json focus;
    EXPECT_TRUE(pollUntil(
        [&] {
            return (focus = served.ask({{"cmd", "focused"}}))["focused"]["label"] == "Press me";
        },
        5))
        << focus;
    EXPECT_EQ(focus["window_title"], "Krelvo Fixture");
}

TEST_F(GnomeServe, DragScrollAndKeysReachTheFixture)
{
    serve();
    const shellwindows::Rect& f = window.frame;
    int x = f.x + f.width / 2, y = f.y + f.height - 20;  // on the swatch, no widget there
    EXPECT_EQ(served.ask({{"cmd", "drag"}, {"x0", x - 30}, {"y0", y}, {"x1", x + 30}, {"y1", y}}),
              json({{"ok", true}}));
    EXPECT_NE(waitForLine(d.fixtureLog, "drag", 10), "");
    EXPECT_NE(waitForLine(d.fixtureLog, "release 1", 10), "") << "the drag let go of the button";
    EXPECT_EQ(served.ask({{"cmd", "scroll"}, {"x", x}, {"y", y}, {"dy", -2}}), json({{"ok", true}}));
    EXPECT_NE(waitForLine(d.fixtureLog, "scroll down", 10), "");
    EXPECT_EQ(served.ask({{"cmd", "key"}, {"code", ReturnKey}}), json({{"ok", true}}));
    EXPECT_NE(waitForLine(d.fixtureLog, "key Return", 10), "");
}

// Its own posts reset the compositor's idle time too, and stop nothing; another session's move
// does.
TEST_F(GnomeServe, AnotherSessionsInputStopsAWatchingSessionItsOwnDoesNot)
{
    serve();
    const shellwindows::Rect& f = window.frame;
    EXPECT_EQ(served.ask({{"cmd", "watch"}, {"on", true}})["ok"], true);
    EXPECT_EQ(served.ask({{"cmd", "move"}, {"x", f.x + 50}, {"y", f.y + f.height - 30}}), json({{"ok", true}}));
    EXPECT_EQ(served.ask({{"cmd", "key"}, {"code", ReturnKey}}), json({{"ok", true}}));
    json status = served.ask({{"cmd", "status"}});
    EXPECT_EQ(status["stopped"], false) << status;

    RemoteInput person;
    std::string error;
    ASSERT_TRUE(person.open(d.busAddress, error)) << error;
    ASSERT_TRUE(person.moveTo(f.x + 60, f.y + f.height - 40, error)) << error;
    EXPECT_EQ(served.next(5), json({{"event", "stop"}, {"reason", "user_input"}}));
    EXPECT_EQ(served.ask({{"cmd", "key"}, {"code", ReturnKey}})["error"], "stopped");
}

// A capture asked right after the program's own click shows what the click changed: the window's
// stream has to deliver a frame drawn after it first.
TEST(GnomeServeFreshness, ACaptureRightAfterAClickShowsWhatTheClickChanged)
{
    ScopedDesktop s(gnomeWaylandOptions({"--swatch-toggles"}));
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    shellwindows::Window w = fixtureWindowOn(d);
    ASSERT_NE(w.id, 0u);
    ServedProgram served{d};
    ASSERT_TRUE(served.start(Program, FixtureId, 600000)) << served.ready;
    int x = w.frame.x + w.frame.width / 2, y = w.frame.y + w.frame.height - 20;
    for (bool blue : {true, false, true}) {
        ASSERT_EQ(served.ask({{"cmd", "click"}, {"x", x}, {"y", y}}), json({{"ok", true}}));
        json shot = served.ask({{"cmd", "capture"}});
        ASSERT_EQ(shot["ok"], true) << shot.dump().substr(0, 300);
        std::optional<Picture> picture = decodeJpeg(fromBase64(shot["data"].get<std::string>()));
        ASSERT_TRUE(picture);
        const unsigned char* p = picture->at(x, y);
        EXPECT_EQ(p[2] > 200 && p[0] < 60, blue)
            << "blue expected: " << blue << ", got " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
    EXPECT_EQ(lastLineAfter(d.fixtureLog, "swatch "), "blue");
}

// Ended mid-drag every way it can end, the program lets go of the button it holds: the fixture's
// last button line is a release.
TEST_F(GnomeServe, EveryEndingMidDragLetsGoOfTheButton)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const shellwindows::Rect& f = window.frame;
    expectEveryEndingLetsGoOfTheButton(d, f.x + 40, f.y + f.height - 20,
                                       [](ServedUnderShell& served) { return served.start(Program, FixtureId); });
}

// The GNOME Wayland backend serves Xwayland's windows too: an X11 client, named by its window
// class as on X11, is captured and clicked where the shell shows it.
TEST(GnomeServeXwayland, AnXwaylandApplicationIsCapturedAndClicked)
{
    DesktopOptions o = gnomeWaylandOptions();
    o.fixture = false;
    o.xwayland = true;
    ScopedDesktop s(o);
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    pid_t pid = launchFixture(d, "x11-fixture", {"--title", "X11 fixture"}, {"GDK_BACKEND=x11"});
    ASSERT_NE(pid, 0) << d.error;
    shellwindows::Window w = settledWindowOf(d, pid);
    ASSERT_NE(w.id, 0u) << "the X11 fixture's window kept moving";
    ASSERT_TRUE(w.xwayland);
    ServedProgram served{d};
    ASSERT_TRUE(served.start(Program, "Krelvo-fixture", 600000)) << served.ready;

    json shot = served.ask({{"cmd", "capture"}});
    ASSERT_EQ(shot["ok"], true) << shot.dump().substr(0, 300);
    EXPECT_EQ(shot["window_title"], "X11 fixture");
    std::optional<Picture> picture = decodeJpeg(fromBase64(shot["data"].get<std::string>()));
    ASSERT_TRUE(picture);
    const unsigned char* swatch = picture->at(w.frame.x + w.frame.width / 2, w.frame.y + w.frame.height - 20);
    EXPECT_TRUE(swatch[0] > 200 && swatch[1] < 60 && swatch[2] < 60)
        << "the swatch is not red where the shell shows it";

    Spot ok;
    for (int x = w.frame.x + 10; x < w.frame.x + w.frame.width / 2 && ok.x < 0; x += 6)
        for (int y = w.frame.y + 20; y < w.frame.y + w.frame.height / 2 && ok.x < 0; y += 6) {
            json chain = served.ask({{"cmd", "element_at"}, {"x", x}, {"y", y}})["chain"];
            if (chain.is_array() && !chain.empty() && chain[0]["label"] == "OK")
                ok = {x + 3, y + 3};
        }
    ASSERT_GE(ok.x, 0) << "no OK button found in the X11 fixture";
    EXPECT_EQ(served.ask({{"cmd", "click"}, {"x", ok.x}, {"y", ok.y}}), json({{"ok", true}}));
    EXPECT_NE(waitForLine(d.dir + "/x11-fixture.log", "clicked OK", 10), "");
}

// Text the layout has and text it lacks arrive exactly, in one request.
TEST_F(GnomeServe, TypeFillsTheFocusedFieldExactly)
{
    serve();
    Spot name = findDown(window.frame.x + 200,
                         [](const json& e) { return e["role"] == "AXTextField" && e["secure"] == false; });
    ASSERT_GE(name.y, 0) << "no name field found down the fixture";
    ASSERT_EQ(served.ask({{"cmd", "click"}, {"x", name.x}, {"y", name.y}}), json({{"ok", true}}));
    const std::string text = "Xin chào, thế giới 👋 Grüße (5€) ж 中";
    EXPECT_EQ(served.ask({{"cmd", "type"}, {"text", text}}), json({{"ok", true}}));
    std::string last;
    EXPECT_TRUE(pollUntil([&] { return (last = lastLineAfter(d.fixtureLog, "changed name ")) == text; }, 10))
        << "the field holds: " << last;
}

// With a second monitor beside the primary one, the program's pointer reaches both: a move to a
// point of each, in the program's terms (the primary monitor's top-left is 0,0), lands there as
// the shell reports it, and the cursor command reads it back.
TEST(GnomeServeMonitors, MovesReachEveryMonitor)
{
    DesktopOptions options = gnomeWaylandOptions();
    options.virtualMonitors = {"1280x720", "1024x768"};
    ScopedDesktop s(options);
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    ASSERT_NE(fixtureWindowOn(d).id, 0u) << "the fixture's window is not listed";
    std::vector<shellwindows::Monitor> monitors;
    std::string error;
    GDBusConnection* bus = connectDesktopBus(d);
    ASSERT_TRUE(bus);
    bool listed = shellwindows::listMonitors(bus, monitors, error);
    ASSERT_TRUE(listed) << error;
    ASSERT_EQ(monitors.size(), 2u);
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](auto& m) { return m.primary; });
    ASSERT_NE(primary, monitors.end());
    const shellwindows::Rect origin = primary->bounds;

    ServedProgram served(d);
    ASSERT_TRUE(served.start(Program, FixtureId, 600000)) << served.ready;
    for (const shellwindows::Monitor& m : monitors) {
        SCOPED_TRACE("monitor " + std::to_string(m.index));
        const int x = m.bounds.x + m.bounds.width / 3, y = m.bounds.y + m.bounds.height / 3;
        EXPECT_EQ(served.ask({{"cmd", "move"}, {"x", x - origin.x}, {"y", y - origin.y}}), json({{"ok", true}}));
        int px = -1, py = -1;
        EXPECT_TRUE(pollUntil([&] { return shellwindows::pointer(bus, px, py, error) && px == x && py == y; }, 5))
            << "the pointer is at " << px << "," << py << ", not " << x << "," << y;
        EXPECT_EQ(served.ask({{"cmd", "cursor"}}), json({{"ok", true}, {"x", x - origin.x}, {"y", y - origin.y}}));
    }
    disconnectDesktopBus(bus);
}
