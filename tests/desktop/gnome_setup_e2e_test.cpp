// The real setup program driving Debian's Chromium on the GNOME Wayland test desktop, where the
// windows, the focus and the keys are the compositor's (our shell extension, its remote-desktop
// session) and the tree is AT-SPI's as on X11: a load then a reload with the browser as an
// Xwayland client and as a native Wayland client, a folder path the keyboard cannot type, and
// the person bringing another window to the front mid-run. There is no desktop portal here: the
// chooser is the browser's own (GTK 4, which the browser picks under GNOME).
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

using json = nlohmann::json;

static const char* const Program = CHROME_SETUP_PROGRAM;
static const char* const FixtureFolder = FIXTURE_EXTENSION_FOLDER;
static const char* const ExtensionId = COMPANION_EXTENSION_ID;
static const char* const Chromium = "/usr/bin/chromium";

static const std::vector<std::string> LoadStages = {"opening_chrome",
                                                    "reading_accessibility",
                                                    "opening_window",
                                                    "focusing_address",
                                                    "opening_manager",
                                                    "developer_mode",
                                                    "loading_extension",
                                                    "choosing_extension_folder",
                                                    "navigating_extension_folder",
                                                    "confirming_extension_folder"};
static const std::vector<std::string> ReloadStages = {"opening_chrome",     "reading_accessibility", "opening_window",
                                                      "focusing_address",   "opening_manager",       "developer_mode",
                                                      "reloading_extension"};

struct SetupRun {
    std::vector<std::string> stages;  // the "step" lines in order
    json last;                        // the last line: done or an error
    int status = -1;
    double seconds = 0;  // from start to exit
};

// How the browser talks to the compositor.
struct BrowserCase {
    const char* name;
    std::vector<std::string> args;  // more browser arguments
    const char* folder;             // where the extension lies, below the desktop's folder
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
    void startDesktop(bool fixture, const std::vector<std::string>& browserArgs, const std::string& path)
    {
        DesktopOptions o = gnomeWaylandOptions();
        o.fixture = fixture;
        o.xwayland = true;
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

    static void killBrowsersOf(const std::string& profile)
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream in(entry.path() / "cmdline");
            std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (cmdline.find("chromium") != std::string::npos &&
                cmdline.find("user-data-dir=" + profile) != std::string::npos)
                kill(std::stoi(name), SIGKILL);
        }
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
        Desktop& d = s->desktop;
        DesktopPipes io;
        auto started = std::chrono::steady_clock::now();
        pid_t pid = launchPiped(d, "setup", {Program, "--install", folder}, io, {"PATH=" + bin + ":" + getenv("PATH")});
        EXPECT_NE(pid, 0);
        close(io.input);
        LineReader out;
        out.fd = io.output;
        SetupRun run;
        for (std::string line; !(line = out.next(100)).empty();) {
            json j = json::parse(line, nullptr, false);
            if (j.contains("step")) {
                run.stages.push_back(j["step"]);
                if (onStage)
                    onStage(run.stages.back());
                continue;
            }
            run.last = j;
            break;
        }
        close(io.output);
        run.status = waitChildExit(d, pid, 10);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return run;
    }

    // A run nobody interferes with; one that the browser's own focus moves stop (focus_changed,
    // as it would for the person) is run again once, any other outcome stands.
    SetupRun undisturbedInstall()
    {
        SetupRun run = install();
        if (!run.last.is_object() || run.last.value("error", "") != "focus_changed")
            return run;
        std::cerr << "the browser moved the focus (" << run.last << "); running again\n";
        return install();
    }

    // The extensions page of the browser shows the card whose identifier line names the id.
    bool showsCard(pid_t browser, const std::string& id)
    {
        std::string wanted = "ID: " + id;
        return pollUntil(
            [&] {
                std::vector<atspi::Ref> queue{atspi::application(browser)};
                for (size_t i = 0; i < queue.size() && i < 20000; i++) {
                    if (!queue[i])
                        continue;
                    if (atspi::name(queue[i]).value_or("") == wanted)
                        return true;
                    for (atspi::Ref& child : atspi::children(queue[i]))
                        queue.push_back(child);
                }
                return false;
            },
            15);
    }

    std::unique_ptr<ScopedDesktop> s;
    std::string bin;
    std::string folder;
};

class GnomeSetupEachBrowser : public GnomeSetup, public ::testing::WithParamInterface<BrowserCase> {};

// A load (the path, with characters that need Shift or that the layout lacks, typed into the
// browser's own chooser), then a reload of the card it made.
TEST_P(GnomeSetupEachBrowser, LoadsTheExtensionThenReloadsIt)
{
    startDesktop(false, GetParam().args, GetParam().folder);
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

static const BrowserCase Browsers[] = {
    {"Xwayland", {}, "Ext_Folder+1/chrome-extension"},
    {"NativeWayland", {"--ozone-platform=wayland"}, "r\u00e9pertoire \u0436/chrome-extension"},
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
