// The desktop check as a person reads it: on the full test desktop, with each piece taken away
// (display, session bus, X extensions, registration), and with a real browser running with and
// without accessibility.
#include "desktop.h"
#include "serving.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

// The arguments go in after the tool's own path, which takes the argv[0] place. The tool runs as a
// process on the desktop, so it sees that desktop's environment plus extraEnv.
static DesktopRun runTool(Desktop& d, const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv = {})
{
    std::vector<std::string> argv = {DESKTOP_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runToEnd(d, "tool", argv, extraEnv, 30);
}

// A desktop without the fixture application: the check looks at the desktop, not at an app.
static DesktopOptions bare()
{
    DesktopOptions options;
    options.fixture = false;
    return options;
}

// extraEnv changes only what this one run of the tool sees, so a case can take a piece away while
// the desktop itself stays whole for the next run.
static DesktopRun check(Desktop& d, const std::vector<std::string>& extraEnv = {})
{
    return runTool(d, {"check"}, extraEnv);
}

// A plain substring search: an expected line may stop early or start in the middle. "ok    XInput2
// 2." holds for 2.2 as well as 2.4, so the tests don't depend on the server's minor versions. The
// runs of spaces must match exactly.
static bool has(const DesktopRun& r, const std::string& line) { return r.out.find(line) != std::string::npos; }

// The test desktop's own config folder gets the registration the check looks for.
static std::string registerChromium(Desktop& d)
{
    std::string socket = d.dir + "/ulmora.sock";
    DesktopRun r = runTool(d, {"register-browser", "--socket", socket});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one. After a failure the caller goes on with the path.
    EXPECT_EQ(r.status, 0) << r.out;
    return socket;
}

// Sets the IsEnabled property on the desktop's session bus. With --print-reply dbus-send waits for
// the answer, so its exit status tells whether the call succeeded, and the flag is set before the
// next check runs. The ASSERT leaves only this helper; the calling test continues.
static void switchAccessibility(Desktop& d, bool on)
{
    pid_t pid = launchOnDesktop(d, "dbus-send",
                                {"dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply", "/org/a11y/bus",
                                 "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                                 std::string("variant:boolean:") + (on ? "true" : "false")});
    ASSERT_EQ(waitChildExit(d, pid, 10), 0);
}

TEST(DesktopCheck, TheTestDesktopHasEverything)
{
    ScopedDesktop s(bare());
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    std::string socket = registerChromium(d);

    DesktopRun r = check(d);
    // Status 0 although two warn lines are expected below: accessibility is off and nothing
    // listens at the socket. Warnings alone don't fail the check.
    EXPECT_EQ(r.status, 0) << r.out;
    // The literals are wrapped in std::string because a braced list in a range-for needs one
    // element type, and the concatenated entries are already strings.
    for (const std::string& line :
         {"ok    X11 session on display " + d.display, std::string("ok    XInput2 2."), std::string("ok    XTest 2."),
          std::string("ok    Composite 0."), std::string("ok    shared memory (MIT-SHM"), std::string("ok    RandR 1."),
          std::string("ok    the accessibility bus answers"), std::string("warn  accessibility is switched off"),
          std::string("ok    browser: Chromium ("),
          std::string(", not running; the setup helper starts it with accessibility on"),
          "ok    Chromium (per user) starts the native-messaging host for the companion extension, with socket " +
              socket,
          "warn  nothing listens at " + socket, std::string("Everything the helpers need is here.")})
        EXPECT_TRUE(has(r, line)) << "missing: " << line << "\n" << r.out;

    switchAccessibility(d, true);
    r = check(d);
    EXPECT_TRUE(has(r, "ok    accessibility is switched on")) << r.out;
}

TEST(DesktopCheck, SaysWhatIsMissingAndHowToFixIt)
{
    // One desktop serves every case, since each case alters only the tool's environment.
    ScopedDesktop s(bare());
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    registerChromium(d);
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> lines;
    };
    // Each case pairs environment overrides with the failure and the fix it must bring. The
    // session bus case also expects an ok line for X11, so one failed part must not keep the
    // others from being reported.
    const std::vector<Case> cases = {
        {"no display",
         {"DISPLAY="},
         {"FAIL  no X display: DISPLAY is not set", "      fix: run this in a terminal of the desktop session"}},
        {"a display nobody serves",
         {"DISPLAY=:4999"},
         {"FAIL  the X display :4999 does not answer", "      fix: check that the X server runs"}},
        {"a Wayland session",
         {"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"},
         {"FAIL  this is a Wayland session", "      fix: log out and choose an X11 (Xorg) session"}},
        {"no session bus",
         {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "XDG_RUNTIME_DIR=/nonexistent"},
         {"FAIL  the accessibility bus does not answer", "      fix: install at-spi2-core", "ok    X11 session"}},
        {"no registration",
         {"XDG_CONFIG_HOME=" + d.dir + "/empty-config"},
         {"FAIL  Chromium does not know the native-messaging host",
          "      fix: krelvo-ulmora-desktop register-browser --socket"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An existing folder is no error here, so repeating this for each case is harmless. It
        // holds no registration, which is what the last case needs.
        std::filesystem::create_directories(d.dir + "/empty-config");
        DesktopRun r = check(d, c.env);
        EXPECT_EQ(r.status, 1) << r.out;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(has(r, line)) << "missing: " << line << "\n" << r.out;
        EXPECT_TRUE(has(r, "found: see the fixes above.")) << r.out;
    }
}

TEST(DesktopCheck, MissingExtensions)
{
    DesktopOptions options = bare();
    // Each pair switches one extension off in Xvfb itself, so here the server lacks it, not just
    // the tool's environment.
    options.serverArgs = {"-extension", "Composite", "-extension", "XTEST", "-extension", "MIT-SHM"};
    ScopedDesktop s(options);
    ASSERT_TRUE(s.started) << s.desktop.error;
    DesktopRun r = check(s.desktop);
    // XTest and Composite are failures and give status 1, while missing shared memory is only a
    // warning. The status can't tell which part failed, so the lines are compared too.
    EXPECT_EQ(r.status, 1) << r.out;
    for (const char* line :
         {"FAIL  XTest is missing: the helpers cannot click or type", "FAIL  Composite 0.2 or later is missing",
          "warn  shared memory (MIT-SHM) is missing", "ok    XInput2 2.", "ok    RandR 1."})
        EXPECT_TRUE(has(r, line)) << "missing: " << line << "\n" << r.out;
}

// The browser is only visible to the setup helper when it started with accessibility on; the
// check tells by whether the browser's pid is an application on the accessibility bus.
static pid_t startChromium(Desktop& d, const std::string& profile, const std::string& accessibility)
{
    // Each start gets its own profile folder, also used as HOME, so no state carries over from one
    // browser to the next.
    std::vector<std::string> argv = {"chromium",
                                     "--user-data-dir=" + profile,
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "about:blank"};
    if (geteuid() == 0)
        argv.insert(argv.begin() + 1, "--no-sandbox");  // Chromium refuses root without it
    return launchOnDesktop(d, "chromium", argv, {"ACCESSIBILITY_ENABLED=" + accessibility, "HOME=" + profile});
}

TEST(DesktopCheck, TellsWhetherTheRunningBrowserHasAccessibility)
{
    ScopedDesktop s(bare());
    ASSERT_TRUE(s.started) << s.desktop.error;
    Desktop& d = s.desktop;
    registerChromium(d);
    switchAccessibility(d, true);

    pid_t browser = startChromium(d, d.dir + "/profile-on", "1");
    ASSERT_NE(browser, 0);
    DesktopRun r;
    std::optional<Clock::time_point> windowSeen;  // the first check that found its window
    bool seen = pollUntil(
        [&] {
            r = check(d);
            // Only the first sighting is kept; later polls must not move it, or the delay measured
            // from it would shrink.
            if (!windowSeen && has(r, "runs as pid " + std::to_string(browser)))
                windowSeen = Clock::now();
            return has(r, "with accessibility: the setup helper can operate it");
        },
        30);
    ASSERT_TRUE(seen) << r.out;
    EXPECT_TRUE(has(r, "ok    Chromium runs as pid " + std::to_string(browser))) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    auto joinDelay = Clock::now() - *windowSeen;  // from its window to the bus, as observed
    // The first browser has to be gone before the second starts, so that the check has just one to
    // report on.
    stopChild(d, browser);

    // Forced off in its environment, it stays hidden even with the flag on. The absence is
    // watched, not assumed: every check from its window's appearance until well past the delay
    // observed above must find it off the bus.
    browser = startChromium(d, d.dir + "/profile-off", "0");
    ASSERT_NE(browser, 0);
    ASSERT_TRUE(pollUntil([&] { return has(check(d), "runs as pid " + std::to_string(browser)); }, 30));
    // Three times the observed delay, but at least 2 s: a delay of 1.5 s gives a watch of 4.5 s,
    // one of 0.1 s gives 2 s. The minimum matters when a single check found both window and bus,
    // which makes the delay almost zero.
    auto watchUntil = Clock::now() + std::max<Clock::duration>(3 * joinDelay, std::chrono::seconds(2));
    int looks = 0;
    do {
        r = check(d);
        looks++;
        // "without accessibility" doesn't contain this text, so the expected failure line passes.
        // The line for a browser that isn't running does contain it, so a browser that quits
        // during the watch fails here too.
        ASSERT_FALSE(has(r, "with accessibility")) << "look " << looks << ":\n" << r.out;
    } while (Clock::now() < watchUntil);
    // The loop looks at least once whatever the time; one slow check could use up the whole watch
    // and show nothing about a late arrival.
    EXPECT_GE(looks, 2) << "the watch ended before it had looked twice";
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r, "FAIL  Chromium runs as pid " + std::to_string(browser) + " without accessibility")) << r.out;
    EXPECT_TRUE(has(r, "      fix: quit Chromium and start it again")) << r.out;
}
