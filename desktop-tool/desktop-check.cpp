// The desktop check: whether this desktop can run the screen-control and setup helpers, each
// finding in plain words with its fix. The helpers' own output is a contract for the host
// application, so this is where a person learns why something does not work.
#include "desktop-tool.h"

#include "accessibility-bus.h"
#include "atspi.h"
#include "browsers.h"
#include "gnome-extension.h"
#include "registration.h"
#include "session-kind.h"
#include "x11.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

enum class Verdict { Ok, Warn, Fail };

static int Failures;  // report; read at the end of runCheck
static const char* const EnableFlagFix =
    "turn it on for this session with\n"
    "        dbus-send --session --dest=org.a11y.Bus /org/a11y/bus "
    "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true\n"
    "      or for good (GNOME) with gsettings set org.gnome.desktop.interface toolkit-accessibility true";

static void report(Verdict v, const std::string& finding, const std::string& fix = "")
{
    static const char* const Labels[] = {"ok  ", "warn", "FAIL"};
    printf("%s  %s\n", Labels[(int)v], finding.c_str());
    if (!fix.empty())
        printf("      fix: %s\n", fix.c_str());
    Failures += v == Verdict::Fail;
}

static std::string version(int major, int minor) { return std::to_string(major) + "." + std::to_string(minor); }

static std::string envOr(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value && *value ? value : fallback;
}

// ---- the session and the display ----

static bool isWayland() { return envOr("XDG_SESSION_TYPE", "") == "wayland" || !envOr("WAYLAND_DISPLAY", "").empty(); }

static bool checkSession()
{
    std::string display = envOr("DISPLAY", "");
    if (isWayland()) {
        report(Verdict::Fail, "this is a Wayland session: the helpers see and operate only X11 windows",
               "log out and choose an X11 (Xorg) session on the login screen, for example \"GNOME on Xorg\"");
        return !display.empty();
    }
    if (display.empty()) {
        report(Verdict::Fail, "no X display: DISPLAY is not set",
               "run this in a terminal of the desktop session, or set DISPLAY (for example DISPLAY=:0) and XAUTHORITY");
        return false;
    }
    report(Verdict::Ok, "X11 session on display " + display);
    return true;
}

[[noreturn]] static void displayLost()
{
    report(Verdict::Fail, "the X display went away during the check");
    fflush(stdout);
    _exit(1);
}

static void checkInput(Display* dpy)
{
    int opcode, event, error, major = 2, minor = 2;
    if (XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) &&
        XIQueryVersion(dpy, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1)))
        report(Verdict::Ok,
               "XInput2 " + version(major, minor) + ": the person's own mouse and keyboard can be watched");
    else
        report(Verdict::Fail,
               "XInput2 2.1 or later is missing: the helpers cannot tell the person's input from their own",
               "use an X server with the XInputExtension (every Xorg and Xvfb has it unless it was switched off with "
               "-extension)");
    if (XTestQueryExtension(dpy, &event, &error, &major, &minor))
        report(Verdict::Ok, "XTest " + version(major, minor) + ": the helpers can click and type");
    else
        report(Verdict::Fail, "XTest is missing: the helpers cannot click or type",
               "start the X server without \"-extension XTEST\" (it is on by default)");
}

static void checkCapture(Display* dpy)
{
    int event, error, major = 0, minor = 0;
    Bool pixmaps = False;
    if (XCompositeQueryExtension(dpy, &event, &error) && XCompositeQueryVersion(dpy, &major, &minor) &&
        (major > 0 || minor >= 2))
        report(Verdict::Ok, "Composite " + version(major, minor) + ": windows can be captured one by one");
    else
        report(Verdict::Fail, "Composite 0.2 or later is missing: the screen-control helper cannot capture windows",
               "start the X server without \"-extension Composite\" (it is on by default)");
    if (XShmQueryVersion(dpy, &major, &minor, &pixmaps))
        report(Verdict::Ok, "shared memory (MIT-SHM " + version(major, minor) + "): captures are read without copies");
    else
        report(Verdict::Warn, "shared memory (MIT-SHM) is missing or unusable: captures are slower",
               "run the helpers on the same machine as the X server, not over a network display");
    if (XRRQueryExtension(dpy, &event, &error) && XRRQueryVersion(dpy, &major, &minor) && (major > 1 || minor >= 5))
        report(Verdict::Ok, "RandR " + version(major, minor) + ": displays and their positions are known");
    else
        report(Verdict::Warn, "RandR 1.5 or later is missing: the whole screen counts as one display",
               "use an X server with RandR 1.5 (Xorg 1.18 or later)");
}

// The X side; false when the display does not answer.
static bool checkDisplay(x11::Connection& c)
{
    std::string display = envOr("DISPLAY", "");
    x11::setServerLostHandler(displayLost);
    if (!x11::openConnection(c)) {
        report(Verdict::Fail, "the X display " + display + " does not answer",
               "check that the X server runs and that this user may connect to it (XAUTHORITY, xhost)");
        return false;
    }
    checkInput(c.dpy);
    checkCapture(c.dpy);
    return true;
}

// ---- accessibility ----

// The flag as the bus reports it; none when there is no bus.
static std::optional<bool> checkAccessibilityBus()
{
    if (!a11ybus::usable(false)) {
        report(Verdict::Fail, "the accessibility bus does not answer: the helpers cannot read windows' contents",
               "install at-spi2-core and log in again; on a bare X session start a session bus "
               "(dbus-launch) and /usr/libexec/at-spi-bus-launcher");
        return std::nullopt;
    }
    report(Verdict::Ok, "the accessibility bus answers");
    std::optional<bool> flag = a11ybus::enabledFlag();
    if (flag.value_or(false))
        report(Verdict::Ok,
               "accessibility is switched on: browsers started from now on show their windows to the helpers");
    else
        report(Verdict::Warn,
               "accessibility is switched off: a browser you start keeps its windows hidden from the "
               "setup helper (one the helper starts itself is fine)",
               EnableFlagFix);
    return flag.value_or(false);
}

// ---- the browser ----

// The browser's process on this desktop: the one owning a window on this display (another
// session of the same user has its own); any when the display does not answer.
static pid_t runningHere(const Browser& b, const x11::Connection& c)
{
    std::vector<pid_t> pids = runningPids(b);
    std::vector<x11::WindowEntry> windows;
    if (!c.dpy || !x11::windowList(c, windows))
        return pids.empty() ? 0 : pids.front();
    for (pid_t pid : pids)
        for (const x11::WindowEntry& w : windows)
            if (w.ownerPid == pid)
                return pid;
    return 0;
}

// What the setup helper will drive: Google Chrome, else Chromium, a running one first.
static const Browser* chosenBrowser(const x11::Connection& c)
{
    const Browser* installed = nullptr;
    for (const Browser& b : knownBrowsers()) {
        if (std::string(b.name) != "Google Chrome" && std::string(b.name) != "Chromium")
            continue;
        if (runningHere(b, c))
            return &b;
        if (!installed && !installedAt(b).empty())
            installed = &b;
    }
    return installed;
}

static bool onAccessibilityBus(pid_t pid)
{
    atspi::setTimeout(1.0);
    return atspi::start() && atspi::application(pid) != nullptr;
}

static void checkRunningBrowser(const Browser& b, pid_t pid, bool busUsable)
{
    std::string who = std::string(b.name) + " runs as pid " + std::to_string(pid);
    if (busUsable && onAccessibilityBus(pid))
        return report(Verdict::Ok, who + " with accessibility: the setup helper can operate it");
    std::string why = busUsable ? "" : " (no accessibility bus)";
    report(Verdict::Fail, who + " without accessibility" + why + ": the setup helper cannot see its windows",
           "quit " + std::string(b.name) +
               " and start it again after switching accessibility on, or start it as "
               "ACCESSIBILITY_ENABLED=1 " +
               installedAt(b));
}

static const Browser* checkBrowser(const x11::Connection& c, std::optional<bool> flag)
{
    const Browser* b = chosenBrowser(c);
    if (!b) {
        report(Verdict::Fail, "neither Google Chrome nor Chromium is installed: the setup helper drives one of them",
               "sudo apt-get install chromium (or install Google Chrome)");
        return nullptr;
    }
    std::string where = std::string(b->name) + " (" + installedAt(*b) + ")";
    pid_t pid = runningHere(*b, c);
    if (!pid) {
        report(Verdict::Ok, "browser: " + where + ", not running; the setup helper starts it with accessibility on");
        return b;
    }
    report(Verdict::Ok, "browser: " + where);
    checkRunningBrowser(*b, pid, flag.has_value());
    return b;
}

// ---- the native-messaging registration ----

static bool isSocket(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

static const char* const RegisterFix = "krelvo-ulmora-desktop register-browser --socket <Krelvo Ulmora's socket>";

static void checkOneRegistration(const Browser& b, bool chosen)
{
    Registration user = readRegistration(userHostsDir(b));
    Registration system = *b.systemHosts ? readRegistration(b.systemHosts) : Registration{};
    Registration r = user.present ? user : system;
    std::string who = std::string(b.name) + (user.present ? " (per user)" : " (system-wide)");
    if (!r.present)
        return report(
            chosen ? Verdict::Fail : Verdict::Warn,
            std::string(b.name) +
                " does not know the native-messaging host: the companion extension cannot reach Krelvo Ulmora",
            RegisterFix);
    if (!r.sound)
        return report(Verdict::Fail,
                      who + ": the native-messaging registration is broken (manifest, launcher or host program)",
                      RegisterFix);
    report(Verdict::Ok, who + " starts the native-messaging host for the companion extension, with socket " + r.socket);
    if (!isSocket(r.socket))
        report(Verdict::Warn, "nothing listens at " + r.socket + " yet",
               "start Krelvo Ulmora, or register again with the socket it uses");
}

static void checkRegistrations(const Browser* chosen)
{
    for (const Browser& b : knownBrowsers())
        if (present(b))
            checkOneRegistration(b, &b == chosen);
}

// On GNOME on Wayland only our shell extension can tell the helpers about windows.
static void checkShellExtension()
{
    static const char* const Fix = "krelvo-ulmora-desktop install-gnome-extension, then log out and back in";
    ExtensionState s = readExtensionState();
    if (!s.installed)
        return report(Verdict::Fail,
                      "the Krelvo Ulmora GNOME Shell extension is not installed: the helpers cannot see windows", Fix);
    report(Verdict::Ok, "the Krelvo Ulmora GNOME Shell extension is installed in " + s.folder);
    if (!s.settingsKnown)
        return report(Verdict::Fail, "GNOME Shell's settings (org.gnome.shell) are not installed",
                      "install gnome-shell");
    if (!s.enabled)
        return report(Verdict::Fail, "the extension is not enabled", Fix);
    if (s.userExtensionsOff)
        return report(Verdict::Fail, "GNOME's extensions are switched off",
                      "gsettings set org.gnome.shell disable-user-extensions false, or switch them on in the "
                      "Extensions application");
    report(Verdict::Ok, "the extension is enabled");
    // The helpers ask for monitors and the pointer, which came with the service's second version;
    // a shell that loaded an older copy runs the new one after the next login.
    if (s.serviceVersion >= 2)
        return report(Verdict::Ok, "the extension answers (service version " + std::to_string(s.serviceVersion) + ")");
    if (s.serviceVersion > 0)
        return report(Verdict::Fail,
                      "an older copy of the extension answers (service version " + std::to_string(s.serviceVersion) +
                          ", the helpers need 2)",
                      "log out and back in");
    report(Verdict::Fail,
           s.shellAnswers ? "the extension does not answer: GNOME Shell loads it at the next login"
                          : "GNOME Shell does not answer on the session bus",
           s.shellAnswers ? "log out and back in" : "run this in a terminal of the GNOME session");
}

int runCheck()
{
    printf("Can this desktop run the Krelvo Ulmora helpers?\n");
    x11::Connection c;
    if (checkSession())
        checkDisplay(c);
    if (sessionKindHere() == SessionKind::GnomeWayland)
        checkShellExtension();
    std::optional<bool> flag = checkAccessibilityBus();
    checkRegistrations(checkBrowser(c, flag));
    if (Failures == 0)
        printf("Everything the helpers need is here.\n");
    else
        printf("%d problem%s found: see the fixes above.\n", Failures, Failures == 1 ? "" : "s");
    return Failures == 0 ? 0 : 1;
}
