// The X11 backend modules on a real desktop: applications with their identifiers and .desktop
// entries, frontmost and activation, the window list front to back, displays, target liveness
// and the error handlers.
#include <gtest/gtest.h>
// X headers after GoogleTest: their None and Bool macros break GoogleTest's headers.
#include "desktop.h"
#include "liveness.h"
#include "x11.h"

#include <X11/Xatom.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <fstream>
#include <functional>

static std::string DataDir;  // DesktopEntries; the XDG data folder of this test process

// .desktop files live in one folder per test process: GIO reads the data folders once.
class DesktopEntries : public ::testing::Environment {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/krelvo-apps-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        DataDir = tmpl;
        std::filesystem::create_directories(DataDir + "/applications");
        writeEntry("org.krelvo.Fixture", "Krelvo Test Fixture", "GTK;Development;");
        writeEntry("krelvo-launched", "Launched Fixture", "Utility;");
        writeEntry("krelvo-classy", "Classy Fixture", "Game;", "StartupWMClass=Krelvo-classy\n");
        x11::setServerLostHandler(serverLost);
        setenv("XDG_DATA_HOME", DataDir.c_str(), 1);
        // The buses started on the desktop find their service files through this too.
        setenv("XDG_DATA_DIRS", (DataDir + ":/usr/local/share:/usr/share").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(DataDir); }

private:
    // Quietly ending with status 0, as the helper does, would pass a test that lost its desktop.
    [[noreturn]] static void serverLost()
    {
        fprintf(stderr, "the X server went away\n");
        _exit(99);
    }
    static void writeEntry(const std::string& id, const std::string& name, const std::string& categories,
                           const std::string& more = "")
    {
        std::ofstream(DataDir + "/applications/" + id + ".desktop")
            << "[Desktop Entry]\nType=Application\nExec=true\nName=" << name << "\nCategories=" << categories << "\n"
            << more;
    }
};

static auto* const Entries = ::testing::AddGlobalTestEnvironment(new DesktopEntries);

static bool eventually(const std::function<bool()>& check, double seconds = 3)
{
    for (int i = 0; i < seconds * 100; i++) {
        if (check())
            return true;
        timespec t{0, 10'000'000};
        nanosleep(&t, nullptr);
    }
    return check();
}

class X11Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDesktop(d)) << d.error;
        ASSERT_TRUE(x11::openConnection(c, d.display.c_str()));
    }
    void TearDown() override
    {
        x11::closeConnection(c);
        stopDesktop(d);
    }
    pid_t launch(const std::string& name, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {})
    {
        pid_t pid = launchFixture(d, name, args, env);
        EXPECT_NE(pid, 0) << d.error;
        return pid;
    }
    // As a menu launches an application: the launcher names the desktop file and the very process
    // it started (a shell that then becomes the fixture, keeping its pid).
    pid_t launchFromMenu(const std::string& name, const std::string& desktopFile, const std::vector<std::string>& args)
    {
        std::string log = d.dir + "/" + name + ".log";
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "GIO_LAUNCHED_DESKTOP_FILE_PID=$$ exec \"$0\" \"$@\"", fixtureAppPath(), "--log", log};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = launchOnDesktop(d, name, argv, {"GIO_LAUNCHED_DESKTOP_FILE=" + desktopFile});
        EXPECT_TRUE(eventually(
            [&] {
                std::vector<std::string> lines = readLines(log);
                return std::any_of(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("ready", 0) == 0; });
            },
            10))
            << name << " did not show its window";
        return pid;
    }
    const x11::WindowEntry* windowOf(pid_t pid, int layer = 0)
    {
        x11::windowList(c, windows);
        for (auto& w : windows)
            if (w.ownerPid == pid && w.layer == layer)
                return &w;
        return nullptr;
    }
    // Position of pid's first window in the list (front is 0); -1 when absent.
    int rankOf(pid_t pid)
    {
        x11::windowList(c, windows);
        for (size_t i = 0; i < windows.size(); i++)
            if (windows[i].ownerPid == pid)
                return int(i);
        return -1;
    }
    std::string run(const std::string& command) { return commandOutput("DISPLAY=" + d.display + " " + command); }

    Desktop d;
    x11::Connection c;
    std::vector<x11::WindowEntry> windows;
};

struct AppCase {
    std::string id;
    std::optional<std::string> name, path, category;
};

TEST_F(X11Desktop, ApplicationsCarryIdentifierPidAndDesktopEntry)
{
    std::string launchedFile = DataDir + "/applications/krelvo-launched.desktop";
    pid_t launched = launchFromMenu("launched", launchedFile, {"--title", "Launched"});
    // Started from a menu-launched program: the variables are inherited and name another process.
    pid_t inherited = launch("inherited", {"--title", "Inherited", "--class", "krelvo-inherited"},
                             {"GIO_LAUNCHED_DESKTOP_FILE=" + launchedFile, "GIO_LAUNCHED_DESKTOP_FILE_PID=1"});
    pid_t plain = launch("plain", {"--title", "Plain", "--class", "krelvo-plain"});
    pid_t classy = launch("classy", {"--title", "Classy", "--class", "krelvo-classy"});
    std::map<pid_t, AppCase> expected = {
        {d.fixturePid,
         {"org.krelvo.Fixture", "Krelvo Test Fixture", DataDir + "/applications/org.krelvo.Fixture.desktop",
          "public.app-category.developer-tools"}},
        {launched, {"krelvo-launched", "Launched Fixture", launchedFile, "public.app-category.utilities"}},
        {plain, {"Krelvo-plain", "Krelvo-plain", std::nullopt, std::nullopt}},
        {inherited, {"Krelvo-inherited", "Krelvo-inherited", std::nullopt, std::nullopt}},
        {classy,
         {"krelvo-classy", "Classy Fixture", DataDir + "/applications/krelvo-classy.desktop",
          "public.app-category.games"}},
    };
    // The newest window may still be taking the focus: read the list while the front stays put.
    std::vector<x11::AppEntry> apps;
    pid_t front = 0;
    for (int attempt = 0; attempt < 50; attempt++) {
        front = x11::frontmostPid(c);
        apps = x11::runningApps(c);
        if (front != 0 && front == x11::frontmostPid(c))
            break;
        usleep(100000);
    }
    ASSERT_EQ(apps.size(), expected.size());
    int active = 0;
    for (auto& app : apps) {
        SCOPED_TRACE(app.bundleId);
        ASSERT_TRUE(expected.count(app.pid));
        const AppCase& want = expected[app.pid];
        EXPECT_EQ(app.bundleId, want.id);
        EXPECT_EQ(app.name, want.name);
        EXPECT_EQ(app.bundlePath, want.path);
        EXPECT_EQ(app.category, want.category);
        EXPECT_TRUE(app.regular);
        active += app.active;
        EXPECT_EQ(app.active, app.pid == front);
    }
    EXPECT_EQ(active, 1);
}

// WM_CLASS is Latin-1: a class with the byte 0xE9 names the application "…é" in UTF-8, where the
// byte itself would make every line that carries it invalid.
TEST_F(X11Desktop, Latin1WindowClassIsReadAsUtf8)
{
    pid_t latin = launch("latin", {"--title", "Latin", "--class", "krelvo-caf\xe9"});
    std::optional<x11::AppEntry> app;
    ASSERT_TRUE(eventually([&] { return (app = x11::findApp(c, "Krelvo-caf\u00e9")).has_value(); }));
    EXPECT_EQ(app->pid, latin);
    EXPECT_EQ(app->name, "Krelvo-caf\u00e9");
    EXPECT_EQ(x11::stringText("caf\xc3\xa9"), "caf\u00e9") << "UTF-8 stored as STRING stays as it is";
}

TEST_F(X11Desktop, FindsApplicationsByIdentifier)
{
    pid_t plain = launch("plain", {"--class", "krelvo-plain"});
    auto fixture = x11::findApp(c, "org.krelvo.Fixture");
    ASSERT_TRUE(fixture);
    EXPECT_EQ(fixture->pid, d.fixturePid);
    auto other = x11::findApp(c, "Krelvo-plain");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->pid, plain);
    EXPECT_FALSE(x11::findApp(c, "org.krelvo.Missing"));
    EXPECT_FALSE(x11::findApp(c, ""));
}

TEST_F(X11Desktop, ActivationChangesTheFrontmostApplicationAndStacking)
{
    pid_t second = launch("second", {"--app-id", "org.krelvo.Second", "--geometry", "150,150,480,360"});
    ASSERT_TRUE(eventually([&] { return x11::frontmostPid(c) == second; }));
    EXPECT_LT(rankOf(second), rankOf(d.fixturePid));

    x11::activate(c, d.fixturePid);
    EXPECT_TRUE(eventually([&] { return x11::frontmostPid(c) == d.fixturePid; }));
    EXPECT_TRUE(eventually([&] { return rankOf(d.fixturePid) < rankOf(second); }));

    x11::activate(c, second);
    EXPECT_TRUE(eventually([&] { return x11::frontmostPid(c) == second; }));
    EXPECT_TRUE(eventually([&] { return rankOf(second) < rankOf(d.fixturePid); }));
}

// Window managers that keep less than openbox: one that names the active window but lists no
// clients, and none at all (the test takes the window manager's place, then removes it).
TEST_F(X11Desktop, FrontmostAndActivationWithLessOfAWindowManager)
{
    pid_t wm = 0;
    for (const DesktopChild& child : d.children)
        if (child.name == "openbox")
            wm = child.pid;
    ASSERT_NE(wm, 0);
    ASSERT_TRUE(stopChild(d, wm));
    for (const char* name :
         {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW"})
        XDeleteProperty(c.dpy, c.root, XInternAtom(c.dpy, name, False));
    XSync(c.dpy, False);  // gone before the next fixture starts: it is waited for in no client list
    pid_t second = launch("second", {"--app-id", "org.krelvo.Second", "--geometry", "150,150,480,360"});
    const x11::WindowEntry* fixture = windowOf(d.fixturePid);
    ASSERT_NE(fixture, nullptr);
    ::Window fixtureClient = fixture->client;

    // The active window named, no client list.
    XChangeProperty(c.dpy, c.root, XInternAtom(c.dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&fixtureClient), 1);
    XSync(c.dpy, False);
    EXPECT_EQ(x11::frontmostPid(c), d.fixturePid);

    // Nothing but the X server: activation raises and focuses the application's window itself.
    XDeleteProperty(c.dpy, c.root, XInternAtom(c.dpy, "_NET_ACTIVE_WINDOW", False));
    XSync(c.dpy, False);
    ASSERT_TRUE(eventually([&] { return rankOf(second) >= 0 && rankOf(second) < rankOf(d.fixturePid); }));
    x11::activate(c, d.fixturePid);
    EXPECT_TRUE(eventually([&] { return x11::frontmostPid(c) == d.fixturePid; }));
    EXPECT_TRUE(eventually([&] { return rankOf(d.fixturePid) < rankOf(second); }));
    x11::activate(c, second);
    EXPECT_TRUE(eventually([&] { return x11::frontmostPid(c) == second; }));
}

TEST_F(X11Desktop, ActivationShowsAMinimizedApplicationAgain)
{
    const x11::WindowEntry* w = windowOf(d.fixturePid);
    ASSERT_NE(w, nullptr);
    run("xdotool windowminimize " + std::to_string(w->client));
    ASSERT_TRUE(eventually([&] { return rankOf(d.fixturePid) < 0; })) << "minimized windows are not listed";
    x11::activate(c, d.fixturePid);
    EXPECT_TRUE(eventually([&] { return rankOf(d.fixturePid) >= 0; }));
    EXPECT_TRUE(eventually([&] { return x11::frontmostPid(c) == d.fixturePid; }));
}

TEST_F(X11Desktop, NoFrontmostApplicationWhenItsWindowHasGone)
{
    ASSERT_TRUE(eventually([&] { return x11::frontmostPid(c) == d.fixturePid; }));
    stopChild(d, d.fixturePid);
    EXPECT_TRUE(eventually([&] { return x11::frontmostPid(c) == 0; }));
    EXPECT_TRUE(x11::runningApps(c).empty());
}

// A sandboxed application writes the pid it has inside its sandbox (here 1): the owner is the
// process the server knows for the window's connection.
TEST_F(X11Desktop, TheOwnerIsTheConnectionsProcessNotTheWindowsClaim)
{
    Display* dpy = XOpenDisplay(d.display.c_str());
    ASSERT_TRUE(dpy);
    ::Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 300, 300, 200, 100, 0, 0, 0);
    long claimed = 1;
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&claimed), 1);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    EXPECT_TRUE(eventually([&] { return windowOf(getpid()) != nullptr; })) << "listed as the sandbox's pid";
    EXPECT_EQ(windowOf(1), nullptr);
    EXPECT_EQ(x11::windowPid(c, win), getpid());
    XCloseDisplay(dpy);
}

// The client found inside a frame is remembered from one list to the next; a client a window
// manager moved into another frame is found there, not in the frame it left. The test plays the
// window manager: frame, inner window, client.
TEST_F(X11Desktop, AClientMovedToAnotherFrameIsFoundThere)
{
    for (const DesktopChild& child : d.children) {
        if (child.name == "openbox") {
            ASSERT_TRUE(stopChild(d, child.pid));
        }
    }
    Display* dpy = XOpenDisplay(d.display.c_str());
    ASSERT_TRUE(dpy);
    ::Window root = DefaultRootWindow(dpy);
    auto mapped = [&](::Window parent, int x, int y) {
        ::Window w = XCreateSimpleWindow(dpy, parent, x, y, 200, 150, 0, 0, 0);
        XMapWindow(dpy, w);
        return w;
    };
    ::Window frames[2] = {mapped(root, 100, 100), mapped(root, 400, 100)};
    ::Window inner[2] = {mapped(frames[0], 0, 20), mapped(frames[1], 0, 20)};
    ::Window client = mapped(inner[0], 0, 0);
    long state[2] = {1, 0};  // normal, no icon
    Atom wmState = XInternAtom(dpy, "WM_STATE", False);
    XChangeProperty(dpy, client, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
    XSync(dpy, False);
    auto clientIn = [&](::Window frame) {
        x11::windowList(c, windows);
        for (const x11::WindowEntry& w : windows)
            if (w.frame == frame)
                return w.client;
        return ::Window(0);
    };
    EXPECT_EQ(clientIn(frames[0]), client);
    EXPECT_EQ(clientIn(frames[0]), client) << "remembered";

    XReparentWindow(dpy, client, inner[1], 0, 0);
    XMapWindow(dpy, client);
    XSync(dpy, False);
    EXPECT_EQ(clientIn(frames[0]), frames[0]) << "the frame it left holds no client";
    EXPECT_EQ(clientIn(frames[1]), client);
    XCloseDisplay(dpy);
}

// A window that draws its own decorations and shadow (as toolkits do when asked for client-side
// decorations) names the shadow's margins; its bounds are the visible part, where clicks land.
TEST_F(X11Desktop, AClientSideShadowIsNotPartOfTheWindow)
{
    Display* dpy = XOpenDisplay(d.display.c_str());
    ASSERT_TRUE(dpy);
    ::Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 200, 200, 300, 200, 0, 0, 0);
    long pid = getpid();
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    long undecorated[5] = {2, 0, 0, 0, 0};  // the decorations flag, no decorations
    Atom motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, win, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(undecorated), 5);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    const x11::WindowEntry* entry = nullptr;
    ASSERT_TRUE(eventually([&] { return (entry = windowOf(pid_t(pid))) != nullptr; }));
    x11::Rect whole = entry->bounds;

    long margins[4] = {20, 20, 10, 30};  // left, right, top, bottom
    XChangeProperty(dpy, win, XInternAtom(dpy, "_GTK_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(margins), 4);
    XSync(dpy, False);
    ASSERT_TRUE(eventually([&] { return (entry = windowOf(pid_t(pid))) && entry->bounds.w != whole.w; }));
    EXPECT_EQ(entry->bounds.x, whole.x + 20);
    EXPECT_EQ(entry->bounds.y, whole.y + 10);
    EXPECT_EQ(entry->bounds.w, whole.w - 40);
    EXPECT_EQ(entry->bounds.h, whole.h - 40);
    XCloseDisplay(dpy);
}

// Shared memory only through a local socket: the same server reached over TCP shares none with
// us. And an error on one thread's connection is no error of another thread's requests.
TEST(X11Connection, SharedMemoryOnlyWhenLocalAndErrorsCountedPerThread)
{
    DesktopOptions options;
    options.fixture = false;
    options.serverArgs = {"-listen", "tcp"};
    ScopedDesktop desktop(options);
    ASSERT_TRUE(desktop.started) << desktop.desktop.error;
    x11::Connection local, remote;
    ASSERT_TRUE(x11::openConnection(local, desktop.desktop.display.c_str()));
    ASSERT_TRUE(x11::openConnection(remote, ("localhost" + desktop.desktop.display).c_str()));
    EXPECT_TRUE(local.hasShm);
    EXPECT_FALSE(remote.hasShm);

    unsigned long mine = x11::refusedOnThisThread(), theirs = 0;
    std::thread([&] {
        unsigned long before = x11::refusedOnThisThread();
        XFree(XGetAtomName(remote.dpy, 0x1FFFFFFF));  // no such atom
        XSync(remote.dpy, False);
        theirs = x11::refusedOnThisThread() - before;
    }).join();
    EXPECT_EQ(theirs, 1u);
    EXPECT_EQ(x11::refusedOnThisThread(), mine);
    x11::closeConnection(remote);
    x11::closeConnection(local);
}

// xwininfo and xprop read the client's place and the frame's extents, independently of the
// backend's walk of the frames.
TEST_F(X11Desktop, WindowListGivesTheFrameInGlobalPoints)
{
    const x11::WindowEntry* w = windowOf(d.fixturePid);
    ASSERT_NE(w, nullptr);
    std::string info = run("xwininfo -id " + std::to_string(w->client));
    auto field = [&](const std::string& name) {
        size_t at = info.find(name);
        return at == std::string::npos ? -1 : atoi(info.c_str() + at + name.size());
    };
    int left, right, top, bottom;
    std::string extents = run("xprop -id " + std::to_string(w->client) + " _NET_FRAME_EXTENTS");
    ASSERT_EQ(sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right, &top, &bottom), 4)
        << extents;
    EXPECT_EQ(w->bounds.x, field("Absolute upper-left X:") - left);
    EXPECT_EQ(w->bounds.y, field("Absolute upper-left Y:") - top);
    EXPECT_EQ(w->bounds.w, field("Width:") + left + right);
    EXPECT_EQ(w->bounds.h, field("Height:") + top + bottom);
    EXPECT_EQ(field("Width:"), 480);
    EXPECT_GT(top, 0);  // the title bar is part of the frame
    EXPECT_FALSE(w->alpha);
    EXPECT_NE(w->frame, w->client);
}

TEST_F(X11Desktop, AnOpenMenuIsAPopupOfTheApplicationInFront)
{
    const x11::WindowEntry* w = windowOf(d.fixturePid);
    ASSERT_NE(w, nullptr);
    x11::Rect frame = w->bounds;
    // "File" sits at the left end of the menu bar, the first row of the client area.
    std::string click = std::to_string(int(frame.x + 20)) + " " + std::to_string(int(frame.y + frame.h - 360 + 10));
    run("xdotool mousemove " + click + " click 1");
    ASSERT_TRUE(eventually([&] { return windowOf(d.fixturePid, 101) != nullptr; })) << click;
    x11::windowList(c, windows);
    EXPECT_EQ(windows[0].ownerPid, d.fixturePid);
    EXPECT_EQ(windows[0].layer, 101);
    EXPECT_EQ(x11::frontmostPid(c), d.fixturePid);
}

TEST_F(X11Desktop, OpacityIsReadAsAlpha)
{
    const x11::WindowEntry* w = windowOf(d.fixturePid);
    ASSERT_NE(w, nullptr);
    run("xprop -id " + std::to_string(w->client) +
        " -f _NET_WM_WINDOW_OPACITY 32c -set _NET_WM_WINDOW_OPACITY 0x7fffffff");
    ASSERT_TRUE(eventually([&] {
        w = windowOf(d.fixturePid);
        return w && w->alpha;
    }));
    EXPECT_NEAR(*w->alpha, 0.5, 1e-6);
}

TEST_F(X11Desktop, TargetLivenessFollowsThePidfdNotAZombie)
{
    x11::ProcessWatch watch;
    ASSERT_TRUE(x11::watchProcess(watch, d.fixturePid));
    EXPECT_TRUE(x11::processRunning(watch));
    kill(d.fixturePid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return !x11::processRunning(watch); }));
    EXPECT_EQ(kill(d.fixturePid, 0), 0) << "not reaped yet, so still a zombie";
    stopChild(d, d.fixturePid);
    x11::unwatchProcess(watch);
    EXPECT_FALSE(x11::watchProcess(watch, d.fixturePid));
    EXPECT_FALSE(x11::processRunning(watch));
}

TEST_F(X11Desktop, VanishedWindowsAreNotFatal)
{
    unsigned long expected = x11::expectedErrorCount(), unexpected = x11::unexpectedErrorCount();
    ::Window bogus = 0x3fffff1;
    EXPECT_EQ(x11::windowPid(c, bogus), 0);
    EXPECT_EQ(x11::clientOf(c, bogus), bogus);
    x11::activate(c, 999999);
    XSync(c.dpy, False);
    EXPECT_GT(x11::expectedErrorCount(), expected);
    EXPECT_EQ(x11::unexpectedErrorCount(), unexpected);
}

TEST_F(X11Desktop, LostServerEndsTheProcessQuietly)
{
    pid_t xvfb = d.children.front().pid;
    ASSERT_EQ(d.children.front().name, "xvfb");
    x11::closeConnection(c);  // this process goes on to stop the desktop
    EXPECT_EXIT(
        {
            x11::setServerLostHandler(nullptr);
            x11::Connection mine;
            if (!x11::openConnection(mine, d.display.c_str()))
                _exit(3);
            kill(xvfb, SIGKILL);
            for (;;)
                XSync(mine.dpy, False);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// A primary monitor on the right half of the screen becomes the main display: global points
// start at its top left, so everything left of it has negative coordinates.
TEST_F(X11Desktop, GlobalPointsStartAtThePrimaryMonitor)
{
    const x11::WindowEntry* w = windowOf(d.fixturePid);
    ASSERT_NE(w, nullptr);
    x11::Rect before = w->bounds;
    run("xrandr --setmonitor '*right' 960/254x1080/286+960+0 none");
    auto shown = x11::displays(c);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].bounds.x, 0);
    EXPECT_EQ(shown[0].bounds.w, 960);
    EXPECT_EQ(shown[1].bounds.x, -960);
    EXPECT_EQ(shown[1].bounds.w, 1920);
    EXPECT_EQ(shown[1].bounds.h, 1080);
    w = windowOf(d.fixturePid);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->bounds.x, before.x - 960);
    EXPECT_EQ(w->bounds.y, before.y);
}

struct ScreenCase {
    const char* screen;
    double w, h;
    friend std::ostream& operator<<(std::ostream& o, const ScreenCase& s) { return o << s.screen; }
};

void PrintTo(const ScreenCase& row, std::ostream* os) { *os << row.screen; }
class X11Displays : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(X11Displays, DisplaysComeFromRandrAtScaleOne)
{
    DesktopOptions bare;
    bare.fixture = false;
    bare.screen = GetParam().screen;
    ScopedDesktop scoped(bare);
    ASSERT_TRUE(scoped.started) << scoped.desktop.error;
    Desktop& d = scoped.desktop;
    x11::Connection c;
    ASSERT_TRUE(x11::openConnection(c, d.display.c_str()));
    auto shown = x11::displays(c);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].bounds.x, 0);
    EXPECT_EQ(shown[0].bounds.y, 0);
    EXPECT_EQ(shown[0].bounds.w, GetParam().w);
    EXPECT_EQ(shown[0].bounds.h, GetParam().h);
    EXPECT_EQ(shown[0].scale, 1);
    EXPECT_NE(shown[0].id, 0u);
    x11::closeConnection(c);
}

INSTANTIATE_TEST_SUITE_P(Screens, X11Displays,
                         ::testing::Values(ScreenCase{"1920x1080x24", 1920, 1080},
                                           ScreenCase{"1280x800x24", 1280, 800}),
                         [](const auto& info) { return std::to_string(int(info.param.w)); });
