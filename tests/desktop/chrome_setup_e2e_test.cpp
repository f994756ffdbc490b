// The real setup program driving Debian's Chromium on the test desktop: a load and a reload on one
// browser, a browser it has to start itself, a browser without accessibility, no browser at all,
// and the person bringing another window to the front mid-run.
#include <gtest/gtest.h>
// X headers after GoogleTest: their None and Bool macros break GoogleTest's headers.
#include "desktop.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atspi/atspi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility-leaks.h"
#include "atspi.h"
#include "setup-runs.h"
#include "x11.h"

using json = nlohmann::json;

static const char* const Program = CHROME_SETUP_PROGRAM;
static const char* const FixtureFolder = FIXTURE_EXTENSION_FOLDER;
static const char* const ExtensionId = COMPANION_EXTENSION_ID;
static const char* const Chromium = "/usr/bin/chromium";

class SetupOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access(Chromium, X_OK), 0) << "Debian's chromium is not installed (scripts/install-deps)";
        ASSERT_TRUE(startDesktop(d, options())) << d.error;
        useDesktopHere(d);
        // The browser, as root, needs its sandbox off: a wrapper first on PATH does that for the
        // test, with a throw-away profile and nothing that reaches the network.
        bin = d.dir + "/bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin + "/chromium")
            << "#!/bin/sh\nexec " << Chromium << " --no-sandbox --user-data-dir=" << d.dir
            << "/profile --no-first-run --no-default-browser-check --disable-background-networking"
               " --disable-component-update --disable-sync --disable-gpu --password-store=basic \"$@\"\n";
        chmod((bin + "/chromium").c_str(), 0755);
        folder = d.dir + "/extension/chrome-extension";
        std::filesystem::create_directories(folder);
        std::filesystem::copy(FixtureFolder, folder,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override
    {
        // A browser the setup program started detaches from everything and overwrites the
        // environment the desktop marks its processes with: it is found by its profile.
        killBrowsersOf(d.dir + "/profile");
        stopDesktop(d);
    }

    virtual DesktopOptions options()
    {
        DesktopOptions o;
        o.fixture = false;
        return o;
    }

    std::string withWrapper() const { return "PATH=" + bin + ":" + getenv("PATH"); }

    // Starts the browser through the wrapper and waits until its window shows.
    pid_t startBrowser(bool accessibility)
    {
        pid_t pid = launchOnDesktop(d, "chromium", {bin + "/chromium"},
                                    {accessibility ? "ACCESSIBILITY_ENABLED=1" : "ACCESSIBILITY_ENABLED=0"});
        EXPECT_NE(pid, 0);
        x11::Connection c;
        EXPECT_TRUE(x11::openConnection(c));
        std::vector<x11::WindowEntry> windows;
        bool shown = pollUntil(
            [&] {
                if (!x11::windowList(c, windows))
                    return false;
                for (const x11::WindowEntry& w : windows)
                    if (w.ownerPid == pid)
                        return true;
                return false;
            },
            60);
        EXPECT_TRUE(shown) << "the browser showed no window";
        // The person's browser has settled: its first window took the focus.
        EXPECT_TRUE(pollUntil([&] { return x11::focusOwner(c) == pid; }, 20)) << "the browser never took the focus";
        x11::closeConnection(c);
        return pid;
    }

    SetupRun install(const std::vector<std::string>& env, const std::function<void(const std::string&)>& onStage = {})
    {
        return runSetup(d, Program, folder, {env, onStage, &Setup});
    }

    SetupRun undisturbedInstall(const std::vector<std::string>& env,
                                const std::function<void(const std::string&)>& onStage = {})
    {
        return runSetupUndisturbed(d, Program, folder, {env, onStage, &Setup});
    }

    // No key or button of the desktop's keyboard is left down.
    static bool nothingHeld()
    {
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy)
            return false;
        char keys[32];
        XQueryKeymap(dpy, keys);
        ::Window root, child;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
        XCloseDisplay(dpy);
        for (char k : keys)
            if (k)
                return false;
        return (mask & (Button1Mask | Button2Mask | Button3Mask)) == 0;
    }

    // The keyboard map as the server hands it to every client.
    static std::string keyboardMap() { return commandOutput("xmodmap -pke"); }

    Desktop d;
    pid_t Setup = 0;  // the setup program of the run going on
    std::string bin;
    std::string folder;
};

// Trust is the accessibility bus answering; asking for it also switches the bus's flag on, which
// browsers started afterwards read to expose their trees.
TEST_F(SetupOnDesktop, TrustFollowsTheAccessibilityBus)
{
    auto once = [&](const std::string& option, const std::vector<std::string>& env) {
        DesktopPipes io;
        pid_t pid = launchPiped(d, "trust", {Program, option}, io, env);
        close(io.input);
        LineReader out;
        out.fd = io.output;
        std::string line = out.next(10);
        close(io.output);
        EXPECT_EQ(waitChildExit(d, pid, 10), 0) << option;
        return line;
    };
    ASSERT_FALSE(accessibilityEnabled(d));
    EXPECT_EQ(once("--check", {}), R"({"trusted":true})");
    EXPECT_EQ(once("--check", {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + d.dir + "/no-bus"}), R"({"trusted":false})");
    EXPECT_FALSE(accessibilityEnabled(d)) << "--check changed the flag";
    EXPECT_EQ(once("--request", {}), R"({"trusted":true})");
    EXPECT_TRUE(accessibilityEnabled(d));
}

// The folder chooser the browser shows: its own without a desktop portal, else the portal
// backend's, a window of that process.
struct ChooserCase {
    const char* name;
    DesktopPortal portal;
    const char* chooserProgram;  // the executable of the process showing it
};

static const ChooserCase Choosers[] = {
    {"OwnChooser", DesktopPortal::Absent, "/usr/lib/chromium/chromium"},
    {"GtkPortal", DesktopPortal::Gtk, "/usr/libexec/xdg-desktop-portal-gtk"},
    {"GnomePortal", DesktopPortal::Gnome, "/usr/libexec/xdg-desktop-portal-gnome"},
};

class SetupOnEachChooser : public SetupOnDesktop, public ::testing::WithParamInterface<ChooserCase> {
protected:
    DesktopOptions options() override
    {
        DesktopOptions o = SetupOnDesktop::options();
        o.portal = GetParam().portal;
        return o;
    }

    // The process whose window holds the keyboard focus, by its executable's path.
    static std::string focusedProcess()
    {
        x11::Connection c;
        if (!x11::openConnection(c))
            return "";
        pid_t owner = x11::focusOwner(c);
        x11::closeConnection(c);
        std::error_code ignored;
        return owner ? std::filesystem::read_symlink("/proc/" + std::to_string(owner) + "/exe", ignored).string() : "";
    }
};

// A load on each chooser (the path typed into it, which is checked to be the chooser meant: the
// portal backend's window for a portal, the browser's own otherwise), then a reload.
TEST_P(SetupOnEachChooser, LoadsTheExtensionThenReloadsIt)
{
    pid_t browser = startBrowser(true);
    std::string chooser;
    SetupRun load = undisturbedInstall({withWrapper()}, [&](const std::string& stage) {
        if (stage == "navigating_extension_folder")
            chooser = focusedProcess();
    });
    EXPECT_EQ(chooser, GetParam().chooserProgram) << "the chooser was not the one this desktop should show";
    EXPECT_EQ(load.stages, LoadStages);
    EXPECT_EQ(load.last, json({{"done", true}}));
    EXPECT_EQ(load.status, 0);
    EXPECT_TRUE(showsCard(browser, ExtensionId)) << "no card with the companion extension's id";
    EXPECT_TRUE(nothingHeld());

    SetupRun reload = undisturbedInstall({withWrapper()});
    EXPECT_EQ(reload.stages, ReloadStages);
    EXPECT_EQ(reload.last, json({{"done", true}}));
    EXPECT_EQ(reload.status, 0);
    EXPECT_TRUE(nothingHeld());
}

INSTANTIATE_TEST_SUITE_P(Choosers, SetupOnEachChooser, ::testing::ValuesIn(Choosers),
                         [](const ::testing::TestParamInfo<ChooserCase>& info) { return info.param.name; });

// The run starts the browser itself. A termination request while it types the folder's path
// (characters the keyboard lacks, typed through borrowed keys) ends it with the keyboard map as
// it was and nothing held; a second run on the browser it started loads the extension.
TEST_F(SetupOnDesktop, StartsTheBrowserWhenNoneRuns)
{
    folder = d.dir + "/th\u01b0 m\u1ee5c \u03a9/chrome-extension";
    std::filesystem::create_directories(folder);
    std::filesystem::copy(FixtureFolder, folder, std::filesystem::copy_options::recursive);
    std::string keymap = keyboardMap();
    ASSERT_FALSE(keymap.empty());

    // The request comes once a borrowed key shows in the keyboard map: before that, an unchanged
    // map afterwards would prove nothing.
    bool borrowed = false;
    SetupRun stopped = undisturbedInstall({withWrapper()}, [&](const std::string& stage) {
        if (stage == "navigating_extension_folder") {
            borrowed = pollUntil([&] { return keyboardMap() != keymap; }, 15);
            kill(Setup, SIGTERM);
        }
    });
    EXPECT_TRUE(borrowed) << "no borrowed key was seen while the run typed the path";
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.last;
    EXPECT_EQ(keyboardMap(), keymap) << "borrowed keys were not given back";
    EXPECT_TRUE(nothingHeld());

    SetupRun load = undisturbedInstall({withWrapper()});
    EXPECT_EQ(load.stages, LoadStages);
    EXPECT_EQ(load.last, json({{"done", true}}));
    EXPECT_EQ(load.status, 0);
    EXPECT_EQ(keyboardMap(), keymap);
    EXPECT_TRUE(nothingHeld());
}

// Without a browser the run ends where it looks for one; a browser started without accessibility
// can never show its tree, and the run says so at once instead of waiting out its deadline.
TEST_F(SetupOnDesktop, NoBrowserOrOneWithoutAccessibility)
{
    SetupRun missing = install({"PATH=" + d.dir + "/empty"});
    EXPECT_EQ(missing.stages, std::vector<std::string>{"opening_chrome"});
    EXPECT_EQ(missing.last, json({{"error", "chrome_missing"}, {"stage", "opening_chrome"}}));
    EXPECT_EQ(missing.status, 1);

    startBrowser(false);
    SetupRun closed = install({withWrapper()});
    EXPECT_EQ(closed.stages, (std::vector<std::string>{"opening_chrome", "reading_accessibility"}));
    EXPECT_EQ(
        closed.last,
        json({{"error", "accessibility_tree_unavailable"}, {"stage", "reading_accessibility"}, {"ax_error", -25204}}));
    EXPECT_EQ(closed.status, 1);
}

class SetupWithAnotherWindow : public SetupOnDesktop {
protected:
    DesktopOptions options() override { return DesktopOptions{}; }
};

// The person brings another window to the front while the run waits for the extensions page:
// the run stops at its next focus check, and nothing it would have typed reaches that window.
TEST_F(SetupWithAnotherWindow, PersonTakesTheFocusMidRun)
{
    ASSERT_NE(d.fixturePid, 0);
    startBrowser(true);
    x11::Connection c;
    ASSERT_TRUE(x11::openConnection(c));
    SetupRun run = install({withWrapper()}, [&](const std::string& stage) {
        if (stage == "opening_manager") {
            usleep(600000);
            x11::activate(c, d.fixturePid);
        }
    });
    x11::closeConnection(c);
    EXPECT_EQ(run.last.value("error", ""), "focus_changed") << run.last;
    EXPECT_EQ(run.status, 1);
    for (const std::string& line : readLines(d.fixtureLog))
        EXPECT_NE(line.rfind("key ", 0), 0u) << "typed into the other window: " << line;
    EXPECT_TRUE(nothingHeld());
}
