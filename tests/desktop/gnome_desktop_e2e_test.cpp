// The GNOME Wayland test desktop and our GNOME Shell extension on it: the desktop starts idle
// (overview closed, extension answering) and leaves nothing behind; the extension tells where a
// GTK 3 Wayland window is and whose it is, and activates one of two windows; the desktop tool's
// install keeps the person's other extensions.
#include <gtest/gtest.h>

#include "gnome-testing.h"
#include "serving.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

static DesktopOptions gnomeOptions(bool fixture = true)
{
    DesktopOptions o = gnomeWaylandOptions({"--app-id", "org.krelvo.Fixture", "--title", "Fixture one"});
    o.fixture = fixture;
    return o;
}

// What a program prints when run on the desktop, and its status.
static DesktopRun runOn(Desktop& d, const std::vector<std::string>& argv)
{
    return runToEnd(d, "command", argv, {}, 20);
}

TEST(GnomeDesktop, StartsIdleWithTheExtensionAndLeavesNothingBehind)
{
    std::string dir;
    {
        ScopedDesktop s(gnomeOptions());
        ASSERT_TRUE(s.started) << s.desktop.error;
        Desktop& d = s.desktop;
        dir = d.dir;
        printf("started in %.2f s; %ld MiB resident in %zu processes\n", d.startSeconds, desktopMemoryKiB(d) / 1024,
               desktopLeftovers(d.dir).size());
        struct stat st {};
        ASSERT_EQ(stat((d.dir + "/run").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "the runtime folder is open to others";
        DesktopRun overview =
            runOn(d, {"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                      "--method", "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", "OverviewActive"});
        EXPECT_EQ(overview.out, "(<false>,)\n") << "the overview still covers the windows";
        EXPECT_TRUE(windowOf(shellWindowsOn(d), d.fixturePid)) << "the fixture's window is not listed";
    }
    EXPECT_TRUE(desktopLeftovers(dir).empty()) << "processes of the desktop outlived it";
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(ShellWindows, ListsAGtkWaylandWindowWithItsPidTitleAndGlobalPlace)
{
    ScopedDesktop s(gnomeOptions());
    ASSERT_TRUE(s.started) << s.desktop.error;
    auto windows = shellWindowsOn(s.desktop);
    const shellwindows::Window* w = windowOf(windows, s.desktop.fixturePid);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "Fixture one");
    EXPECT_EQ(w->type, "normal");
    EXPECT_FALSE(w->xwayland);
    EXPECT_FALSE(w->minimized);
    EXPECT_TRUE(w->shown);
    EXPECT_NE(w->id, 0u);
    // The fixture asks for 480 x 360 of content; the frame adds its title bar. It lies on the
    // 1280 x 720 monitor, and the buffer holds it with GTK's shadows around.
    const shellwindows::Rect& f = w->frame;
    const shellwindows::Rect& b = w->buffer;
    EXPECT_EQ(f.width, 480);
    EXPECT_GT(f.height, 360);
    EXPECT_LT(f.height, 460);
    EXPECT_GE(f.x, 0);
    EXPECT_GE(f.y, 0);
    EXPECT_LE(f.x + f.width, 1280);
    EXPECT_LE(f.y + f.height, 720);
    EXPECT_LT(b.x, f.x);
    EXPECT_LT(b.y, f.y);
    EXPECT_GT(b.x + b.width, f.x + f.width);
    EXPECT_GT(b.y + b.height, f.y + f.height);
}

// With Xwayland asked for, an X11 client is listed too, marked as one; the shell's own X11 helper
// window (1 x 1, off screen) is listed as what it is, not as a normal window.
TEST(ShellWindows, ListsAnXwaylandWindowBesideWaylandOnes)
{
    DesktopOptions o = gnomeOptions();
    o.xwayland = true;
    ScopedDesktop s(o);
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    ASSERT_FALSE(d.display.empty());
    pid_t x11 = launchFixture(d, "x11", {"--title", "Through Xwayland"}, {"GDK_BACKEND=x11"});
    ASSERT_NE(x11, 0) << d.error;
    auto windows = shellWindowsOn(d);
    const shellwindows::Window* w = windowOf(windows, x11);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->xwayland);
    EXPECT_EQ(w->title, "Through Xwayland");
    EXPECT_EQ(w->type, "normal");
    EXPECT_EQ(w->frame.width, 480);
    const shellwindows::Window* wayland = windowOf(windows, d.fixturePid);
    ASSERT_TRUE(wayland);
    EXPECT_FALSE(wayland->xwayland);
    for (auto& other : windows) {
        if (other.pid != x11 && other.pid != d.fixturePid) {
            EXPECT_NE(other.type, "normal") << other.title;
        }
    }
}

TEST(ShellWindows, ActivateFocusesAndRaisesEitherOfTwoWindows)
{
    ScopedDesktop s(gnomeOptions());
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    pid_t second = launchFixture(d, "second", {"--app-id", "org.krelvo.Second", "--title", "Fixture two"});
    ASSERT_NE(second, 0) << d.error;
    GDBusConnection* bus = connectDesktopBus(d);
    ASSERT_TRUE(bus);
    // The shell focuses a new window once it has mapped it, which may follow its listing: wait
    // for that, so it cannot come after an activation.
    shellwindows::Focus focus;
    std::string error;
    pollUntil([&] { return shellwindows::readFocus(bus, focus, error) && focus.pid == second; }, 10);
    for (pid_t target : {d.fixturePid, second, d.fixturePid}) {
        auto before = shellWindowsOn(d);
        const shellwindows::Window* w = windowOf(before, target);
        ASSERT_TRUE(w);
        bool focused = false;
        ASSERT_TRUE(shellwindows::activate(bus, w->id, focused, error)) << error;
        EXPECT_TRUE(focused);
        ASSERT_TRUE(shellwindows::readFocus(bus, focus, error)) << error;
        EXPECT_EQ(focus.pid, target);
        EXPECT_EQ(focus.id, w->id);
        auto after = shellWindowsOn(d);
        const shellwindows::Window* now = windowOf(after, target);
        ASSERT_TRUE(now);
        EXPECT_TRUE(now->focus);
        EXPECT_EQ(now->stacking, 0u) << "activated but not raised";
        EXPECT_EQ(std::count_if(after.begin(), after.end(), [](auto& x) { return x.focus; }), 1);
    }
    bool focused = true;
    EXPECT_FALSE(shellwindows::activate(bus, 12345, focused, error));
    EXPECT_EQ(error, "no_such_window");
    disconnectDesktopBus(bus);
}

static std::string setting(Desktop& d, const char* key)
{
    return runOn(d, {"gsettings", "get", "org.gnome.shell", key}).out;
}

TEST(DesktopTool, InstallingTheExtensionKeepsThePersonsOtherExtensions)
{
    ScopedDesktop s(gnomeOptions(false));
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    ASSERT_EQ(runOn(d, {"gsettings", "set", "org.gnome.shell", "enabled-extensions",
                        "['first@example.org', 'second@example.org']"})
                  .status,
              0);
    ASSERT_EQ(runOn(d, {"gsettings", "set", "org.gnome.shell", "disabled-extensions",
                        "['krelvo-ulmora-windows@krelvo.org', 'third@example.org']"})
                  .status,
              0);
    std::string ours = std::string(shellwindows::ExtensionUuid);
    for (int round = 0; round < 2; round++) {
        DesktopRun install = runOn(d, {DESKTOP_TOOL_PATH, "install-gnome-extension"});
        EXPECT_EQ(install.status, 0) << install.out;
        EXPECT_EQ(setting(d, "enabled-extensions"), "['first@example.org', 'second@example.org', '" + ours + "']\n");
        EXPECT_EQ(setting(d, "disabled-extensions"), "['third@example.org']\n");
    }
    // Enabled again, the shell (which read the folder at its start) runs it again.
    GDBusConnection* bus = connectDesktopBus(d);
    ASSERT_TRUE(bus);
    EXPECT_TRUE(pollUntil([&] { return shellwindows::version(bus) > 0; }, 20));
    disconnectDesktopBus(bus);
    DesktopRun check = runOn(d, {DESKTOP_TOOL_PATH, "check"});
    EXPECT_NE(check.out.find("ok    the extension answers"), std::string::npos) << check.out;

    DesktopRun uninstall = runOn(d, {DESKTOP_TOOL_PATH, "uninstall-gnome-extension"});
    EXPECT_EQ(uninstall.status, 0) << uninstall.out;
    EXPECT_EQ(setting(d, "enabled-extensions"), "['first@example.org', 'second@example.org']\n");
    EXPECT_FALSE(std::filesystem::exists(d.dir + "/share/gnome-shell/extensions/" + ours));
    check = runOn(d, {DESKTOP_TOOL_PATH, "check"});
    EXPECT_NE(check.out.find("FAIL  the Krelvo Ulmora GNOME Shell extension is not installed"), std::string::npos)
        << check.out;
    EXPECT_NE(check.status, 0);
}
