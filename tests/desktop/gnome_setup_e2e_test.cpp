// The real setup program driving Debian's Chromium on the GNOME Wayland test desktop, where the
// windows, the focus and the keys are the compositor's (our shell extension, its remote-desktop
// session) and the tree is AT-SPI's as on X11: a load then a reload with the browser as an
// Xwayland client and as a native Wayland client, a folder path the keyboard cannot type, and
// the person bringing another window to the front mid-run. Without a desktop portal the chooser is
// the browser's own (GTK 4, which the browser picks under GNOME); with the GNOME portal, which a
// GNOME session runs, it is the portal backend's dialog, taken for the browser's only when it was
// shown for the browser.
#include <gtest/gtest.h>

#include "gnome-testing.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "atspi.h"
#include "platform-gnome.h"
#include "setup-runs.h"

using json = nlohmann::json;

static const char* const Program = CHROME_SETUP_PROGRAM;
static const char* const FixtureFolder = FIXTURE_EXTENSION_FOLDER;
static const char* const ExtensionId = COMPANION_EXTENSION_ID;
static const char* const Chromium = "/usr/bin/chromium";

// How the browser talks to the compositor.
struct BrowserCase {
    const char* name;
    std::vector<std::string> args;  // more browser arguments
    const char* folder;             // where the extension lies, below the desktop's folder
    DesktopPortal portal;           // whose folder chooser the browser shows
};

class GnomeSetup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(access(Chromium, X_OK), 0) << "Debian's chromium is not installed"; }

    void TearDown() override
    {
        if (s) {
            killBrowsersOf(s->desktop.dir + "/profile");
            s.reset();
        }
    }

    // A GNOME Wayland desktop serving X11 clients too, with or without the fixture application,
    // a wrapper first on PATH running the browser as root can (its sandbox off, a throw-away
    // profile, nothing that reaches the network), and the companion extension's folder at path
    // (under the desktop's folder).
    void startDesktop(bool fixture, const std::vector<std::string>& browserArgs, const std::string& path,
                      DesktopPortal portal = DesktopPortal::Absent)
    {
        DesktopOptions o = gnomeWaylandOptions();
        o.fixture = fixture;
        o.xwayland = true;
        o.portal = portal;
        s = std::make_unique<ScopedDesktop>(o);
        ASSERT_TRUE(s->started) << s->desktop.error;
        Desktop& d = s->desktop;
        useDesktopHere(d);
        bin = d.dir + "/bin";
        std::filesystem::create_directories(bin);
        std::ofstream wrapper(bin + "/chromium");
        wrapper << "#!/bin/sh\nexec " << Chromium << " --no-sandbox --user-data-dir=" << d.dir
                << "/profile --no-first-run --no-default-browser-check --disable-background-networking"
                   " --disable-component-update --disable-sync --disable-gpu --password-store=basic";
        for (const std::string& a : browserArgs)
            wrapper << " " << a;
        wrapper << " \"$@\"\n";
        wrapper.close();
        chmod((bin + "/chromium").c_str(), 0755);
        folder = d.dir + "/" + path;
        std::filesystem::create_directories(folder);
        std::filesystem::copy(FixtureFolder, folder,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }

    // The focused window's process as the compositor names it; 0 when it cannot be read.
    pid_t focusOwner()
    {
        GDBusConnection* bus = connectDesktopBus(s->desktop);
        shellwindows::Focus focus;
        std::string error;
        bool read = bus && shellwindows::readFocus(bus, focus, error);
        if (bus)
            disconnectDesktopBus(bus);
        return read ? focus.pid : 0;
    }

    // Starts the browser with accessibility and waits until the shell shows its window and it
    // holds the focus: the person's browser has settled.
    pid_t startBrowser()
    {
        Desktop& d = s->desktop;
        pid_t pid = launchOnDesktop(d, "chromium", {bin + "/chromium"}, {"ACCESSIBILITY_ENABLED=1"});
        EXPECT_NE(pid, 0);
        bool shown = pollUntil(
            [&] {
                const auto windows = shellWindowsOn(d);
                const shellwindows::Window* w = windowOf(windows, pid);
                return w && w->shown;
            },
            60);
        EXPECT_TRUE(shown) << "the shell lists no window of the browser";
        EXPECT_TRUE(pollUntil([&] { return focusOwner() == pid; }, 20)) << "the browser never took the focus";
        return pid;
    }

    SetupRun install(const std::function<void(const std::string&)>& onStage = {})
    {
        return runSetup(s->desktop, Program, folder, {{"PATH=" + bin + ":" + getenv("PATH")}, onStage});
    }

    SetupRun undisturbedInstall()
    {
        return runSetupUndisturbed(s->desktop, Program, folder, {{"PATH=" + bin + ":" + getenv("PATH")}});
    }

    std::unique_ptr<ScopedDesktop> s;
    std::string bin;
    std::string folder;
};

class GnomeSetupEachBrowser : public GnomeSetup, public ::testing::WithParamInterface<BrowserCase> {};

// A load (the path, with characters that need Shift or that the layout lacks, typed into the
// chooser), then a reload of the card it made.
TEST_P(GnomeSetupEachBrowser, LoadsTheExtensionThenReloadsIt)
{
    startDesktop(false, GetParam().args, GetParam().folder, GetParam().portal);
    ASSERT_FALSE(HasFatalFailure());
    pid_t browser = startBrowser();

    SetupRun load = undisturbedInstall();
    EXPECT_EQ(load.stages, LoadStages);
    EXPECT_EQ(load.last, json({{"done", true}}));
    EXPECT_EQ(load.status, 0);
    EXPECT_TRUE(showsCard(browser, ExtensionId)) << "no card with the companion extension's id";

    SetupRun reload = undisturbedInstall();
    EXPECT_EQ(reload.stages, ReloadStages);
    EXPECT_EQ(reload.last, json({{"done", true}}));
    EXPECT_EQ(reload.status, 0);
    std::cerr << GetParam().name << ": load " << load.seconds << " s, reload " << reload.seconds << " s\n";
}

// Chromium picks Wayland by itself when it finds a Wayland display: on Xwayland only when told.
static const BrowserCase Browsers[] = {
    {"Xwayland", {"--ozone-platform=x11"}, "Ext_Folder+1/chrome-extension", DesktopPortal::Absent},
    {"NativeWayland", {"--ozone-platform=wayland"}, "r\u00e9pertoire \u0436/chrome-extension", DesktopPortal::Absent},
    {"XwaylandGnomePortal", {"--ozone-platform=x11"}, "Ext_Folder+1/chrome-extension", DesktopPortal::Gnome},
    {"NativeWaylandGnomePortal",
     {"--ozone-platform=wayland"},
     "r\u00e9pertoire \u0436/chrome-extension",
     DesktopPortal::Gnome},
};

INSTANTIATE_TEST_SUITE_P(Browsers, GnomeSetupEachBrowser, ::testing::ValuesIn(Browsers),
                         [](const ::testing::TestParamInfo<BrowserCase>& info) { return info.param.name; });

// A folder whose path holds a line break, which typing would turn into Return in the chooser
// (choosing whatever was typed so far): the folder is refused before the browser is touched.
TEST_F(GnomeSetup, APathWithALineBreakIsRefusedBeforeAnythingIsTyped)
{
    startDesktop(false, {}, "line\nbreak/chrome-extension");
    ASSERT_FALSE(HasFatalFailure());
    startBrowser();
    SetupRun run = undisturbedInstall();
    EXPECT_TRUE(run.stages.empty()) << testing::PrintToString(run.stages);
    EXPECT_EQ(run.last, json({{"error", "invalid_extension"}}));
    EXPECT_EQ(run.status, 1);
}

// The person brings the fixture's window to the front while the run types the extensions page's
// address or waits for the page: the run stops at its next focus check. Wayland has no server
// grab: a key posted right after a check that still saw the browser in front may land in the new
// window, but no more than that one.
TEST_F(GnomeSetup, PersonTakesTheFocusMidRun)
{
    startDesktop(true, {}, "chrome-extension");
    ASSERT_FALSE(HasFatalFailure());
    Desktop& d = s->desktop;
    ASSERT_NE(d.fixturePid, 0);
    startBrowser();
    SetupRun run = install([&](const std::string& stage) {
        if (stage != "opening_manager")
            return;
        usleep(600000);
        const auto windows = shellWindowsOn(d);
        const shellwindows::Window* fixture = windowOf(windows, d.fixturePid);
        ASSERT_TRUE(fixture);
        GDBusConnection* bus = connectDesktopBus(d);
        ASSERT_TRUE(bus);
        bool focused = false;
        std::string error;
        EXPECT_TRUE(shellwindows::activate(bus, fixture->id, focused, error)) << error;
        disconnectDesktopBus(bus);
    });
    EXPECT_EQ(run.last.value("error", ""), "focus_changed") << run.last;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(focusOwner(), d.fixturePid) << "the fixture did not keep the focus";
    std::vector<std::string> keys;
    for (const std::string& line : readLines(d.fixtureLog))
        if (line.rfind("key ", 0) == 0)
            keys.push_back(line);
    EXPECT_LE(keys.size(), 1u) << "typed into the other window: " << testing::PrintToString(keys);
}

// A portal's chooser that another program asked for (no parent window) holds the focus: for a
// browser on Wayland, whose own requests name its window, it is not the browser's chooser; for
// one on Xwayland, whose requests the portal cannot parent, any portal dialog in front is, and the
// run's logic then leans on its appearing right after its own "Load unpacked". One browser a test
// program: the backend keeps its desktop connection for the process's life.
struct UnparentedCase {
    const char* name;
    const char* ozone;  // how the browser talks to the compositor
    bool taken;         // whether the dialog counts as the browser's
};

class GnomeUnparentedChooser : public GnomeSetup, public ::testing::WithParamInterface<UnparentedCase> {};

TEST_P(GnomeUnparentedChooser, CountsAsTheBrowsersOnlyWhereNoParentCanBeNamed)
{
    startDesktop(false, {GetParam().ozone}, "chrome-extension", DesktopPortal::Gnome);
    ASSERT_FALSE(HasFatalFailure());
    pid_t browser = startBrowser();
    GDBusConnection* bus = connectDesktopBus(s->desktop);
    ASSERT_TRUE(bus);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(true));
    GVariant* request = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser",
        "OpenFile", g_variant_new("(ssa{sv})", "", "Pick a folder", &options), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, nullptr);
    EXPECT_TRUE(request) << "the portal took no request";
    if (request)
        g_variant_unref(request);
    pid_t owner = 0;
    EXPECT_TRUE(pollUntil([&] { return (owner = focusOwner()) != 0 && owner != browser; }, 20))
        << "the portal's chooser never took the focus";
    EXPECT_EQ(gnome::focusedDialogFor(browser).has_value(), GetParam().taken);
    disconnectDesktopBus(bus);
}

static const UnparentedCase Unparented[] = {
    {"NativeWayland", "--ozone-platform=wayland", false},
    {"Xwayland", "--ozone-platform=x11", true},
};

INSTANTIATE_TEST_SUITE_P(Browsers, GnomeUnparentedChooser, ::testing::ValuesIn(Unparented),
                         [](const ::testing::TestParamInfo<UnparentedCase>& info) { return info.param.name; });
