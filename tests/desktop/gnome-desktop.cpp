// The GNOME Wayland kind of test desktop: GNOME Shell as a headless Wayland compositor on one
// virtual monitor, with what it needs around it on a machine without a login session (a stand-in
// system bus, PipeWire and WirePlumber) and our shell extension, which the desktop tool installs
// and enables before the shell starts, as a person would.
#include "desktop-internal.h"
#include "gnome-desktop.h"
#include "shell-windows.h"

#include <dirent.h>
#include <gio/gio.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>

static const char* const WaylandName = "krelvo-wayland-0";

static void unsetVar(std::vector<std::string>& env, const std::string& name)
{
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
}

// The session's variables. GNOME Shell reads its enabled extensions through dconf, so the memory
// settings backend the X11 kind uses is dropped; HOME is the state folder's too, since the shell
// and the extension folder live under it.
static void gnomeEnvironment(Desktop& d)
{
    std::filesystem::create_directories(d.dir + "/home");
    setVar(d.env, "HOME", d.dir + "/home");
    unsetVar(d.env, "GSETTINGS_BACKEND");
    setVar(d.env, "XDG_SESSION_TYPE", "wayland");
    setVar(d.env, "XDG_CURRENT_DESKTOP", "GNOME");
    setVar(d.env, "GDK_BACKEND", "wayland");
    setVar(d.env, "QT_QPA_PLATFORM", "wayland");
}

// GNOME Shell ends at its start without a system bus ("LoginManagerSystemd ... Could not
// connect"). A private one, with no services to activate, lets it fall back to running without a
// login manager, and keeps it from the real system's services.
static bool startSystemBus(Desktop& d, const DesktopOptions& o)
{
    std::string config = d.dir + "/system-bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>system</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
                             "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                             "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                             "</policy></busconfig>\n";
    d.systemBusAddress = startReporting(
        d, "system-bus", {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=3"},
        o.timeout);
    if (d.systemBusAddress.empty())
        return false;
    setVar(d.env, "DBUS_SYSTEM_BUS_ADDRESS", d.systemBusAddress);
    return true;
}

// PipeWire is ready once its socket is there; WirePlumber, which links the streams the shell's
// screen casts offer, registers with it while the shell starts (the shell takes far longer).
static bool startPipeWire(Desktop& d, const DesktopOptions& o)
{
    std::string socket = d.dir + "/run/pipewire-0";
    if (!startChild(d, "pipewire", {"pipewire"}))
        return false;
    if (!pollUntil([&] { return std::filesystem::exists(socket); }, o.timeout))
        return d.error = "pipewire did not open its socket", false;
    return startChild(d, "wireplumber", {"wireplumber"}) != 0;
}

// The desktop tool installs the extension for this HOME and enables it in the shell's settings.
static bool installExtension(Desktop& d)
{
    pid_t pid = launchOnDesktop(d, "install-extension", {DESKTOP_TOOL_PATH, "install-gnome-extension"});
    int status = pid ? waitChildExit(d, pid, d.stepTimeout) : -1;
    if (status != 0)
        return d.error = "krelvo-ulmora-desktop install-gnome-extension failed (status " + std::to_string(status) + ")",
               false;
    return true;
}

GDBusConnection* connectDesktopBus(const Desktop& d)
{
    return g_dbus_connection_new_for_address_sync(d.busAddress.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
}

void disconnectDesktopBus(GDBusConnection* bus)
{
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

static GVariant* shellProperty(GDBusConnection* bus, const char* name)
{
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                                    "Get", g_variant_new("(ss)", "org.gnome.Shell", name), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (!reply)
        return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

static bool overviewActive(GDBusConnection* bus)
{
    GVariant* value = shellProperty(bus, "OverviewActive");
    bool active = !value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
    if (value)
        g_variant_unref(value);
    return active;
}

static void closeOverview(GDBusConnection* bus)
{
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(false)), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

// The shell starts in its overview, which covers every window. Closed at once after the shell
// first answers, it opens again; about a second later it stays closed. It is asked again until it
// reads closed twice, a quarter second apart, and then waited for until its closing animation has
// ended too: until then windows are drawn elsewhere than their frames say, and a click at a
// window's frame landed at another point of it.
static bool leaveOverview(Desktop& d, GDBusConnection* bus, double answeredAt)
{
    if (monotonic() < answeredAt + 1)
        sleepSeconds(answeredAt + 1 - monotonic());
    double end = monotonic() + d.stepTimeout;
    int closedReads = 0;
    while (monotonic() < end && closedReads < 2) {
        if (overviewActive(bus)) {
            closedReads = 0;
            closeOverview(bus);
        } else {
            closedReads++;
        }
        sleepSeconds(0.25);
    }
    bool gone =
        closedReads >= 2 && pollUntil([&] { return shellwindows::overviewShowing(bus) == false; }, d.stepTimeout);
    if (!gone)
        d.error = "the shell's overview did not close";
    return gone;
}

// Xwayland's display. The shell takes two displays, locking each with a file /tmp/.XN-lock that
// names the shell's pid, and starts Xwayland on them: the first free one for applications, the
// next for its own services ("Using public X11 display :1, (using :2 for managed services)").
static std::string xwaylandDisplay(pid_t shell)
{
    long lowest = -1;
    DIR* tmp = opendir("/tmp");
    for (dirent* e; tmp && (e = readdir(tmp));) {
        std::string name = e->d_name;
        if (name.rfind(".X", 0) != 0 || name.size() < 8 || name.compare(name.size() - 5, 5, "-lock") != 0)
            continue;
        std::ifstream lock("/tmp/" + name);
        long pid = 0, number = atol(name.c_str() + 2);
        if (lock >> pid && pid == shell && (lowest < 0 || number < lowest))
            lowest = number;
    }
    if (tmp)
        closedir(tmp);
    return lowest < 0 ? "" : ":" + std::to_string(lowest);
}

// Xwayland lets in only clients with the cookie the shell writes into the runtime folder.
static std::string xwaylandAuthority(const Desktop& d)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(d.dir + "/run", ignored))
        if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0)
            return entry.path().string();
    return "";
}

// The session bus started before the shell, so what it activates (the desktop portal and its
// GNOME backend, a GTK 4 program that shows the consent dialogs) would lack the compositor's
// display and end at once ("cannot open display"). The bus is told it, as a login session's
// startup tells the bus its display once the compositor runs.
static bool shareDisplayWithActivatedServices(Desktop& d, GDBusConnection* bus)
{
    GVariantBuilder vars;
    g_variant_builder_init(&vars, G_VARIANT_TYPE("a{ss}"));
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"})
        for (const std::string& e : d.env)
            if (e.rfind(std::string(name) + "=", 0) == 0)
                g_variant_builder_add(&vars, "{ss}", name, e.c_str() + strlen(name) + 1);
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "UpdateActivationEnvironment",
        g_variant_new("(a{ss})", &vars), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
    if (reply)
        g_variant_unref(reply);
    if (e) {
        d.error = std::string("the session bus did not take the display for its services: ") + e->message;
        g_error_free(e);
    }
    return reply != nullptr;
}

// Ready once org.gnome.Shell answers, our extension answers too and the overview stays closed.
static bool startShell(Desktop& d, const DesktopOptions& o)
{
    std::vector<std::string> argv = {"gnome-shell", "--headless"};
    for (const std::string& size : o.virtualMonitors)
        argv.insert(argv.end(), {"--virtual-monitor", size});
    argv.insert(argv.end(), {"--wayland", std::string("--wayland-display=") + WaylandName});
    if (!o.xwayland)
        argv.push_back("--no-x11");
    d.waylandDisplay = WaylandName;
    setVar(d.env, "WAYLAND_DISPLAY", WaylandName);
    GDBusConnection* bus = connectDesktopBus(d);
    if (!bus)
        return d.error = "cannot connect to the session bus", false;
    auto shellAnswers = [&](double seconds) {
        return pollUntil(
            [&] {
                GVariant* version = shellProperty(bus, "ShellVersion");
                if (version)
                    g_variant_unref(version);
                return version != nullptr;
            },
            seconds);
    };
    // The shell answers within seconds; once in a full test run it never did (its log stopped
    // after naming its Wayland display). Such a start is given up after half a minute and the
    // shell started once more: the tests are about our code, not about that start.
    pid_t shell = startChild(d, "gnome-shell", argv);
    bool answers = shell && shellAnswers(std::min(o.timeout, 30.0));
    if (shell && !answers) {
        stopChild(d, shell);
        shell = startChild(d, "gnome-shell", argv);
        answers = shell && shellAnswers(o.timeout);
    }
    if (!shell) {
        disconnectDesktopBus(bus);
        return false;
    }
    double answeredAt = monotonic();
    bool ok = answers && pollUntil([&] { return shellwindows::version(bus) > 0; }, o.timeout);
    if (!answers)
        d.error = "gnome-shell did not answer on the session bus";
    else if (!ok)
        d.error = "our shell extension did not answer";
    ok = ok && leaveOverview(d, bus, answeredAt);
    disconnectDesktopBus(bus);
    if (ok && o.xwayland) {
        std::string auth;
        ok = pollUntil(
            [&] { return !(d.display = xwaylandDisplay(shell)).empty() && !(auth = xwaylandAuthority(d)).empty(); },
            o.timeout);
        if (ok) {
            setVar(d.env, "DISPLAY", d.display);
            setVar(d.env, "XAUTHORITY", auth);
        } else {
            d.error = "the shell took no X display for Xwayland";
        }
    }
    if (ok && o.portal != DesktopPortal::Absent) {
        GDBusConnection* services = connectDesktopBus(d);
        ok = services && shareDisplayWithActivatedServices(d, services);
        if (services)
            disconnectDesktopBus(services);
    }
    return ok;
}

bool startGnomeSession(Desktop& d, const DesktopOptions& o)
{
    gnomeEnvironment(d);
    return startSystemBus(d, o) && startSessionBus(d, o) && startAccessibilityBus(d, o) && startPipeWire(d, o) &&
           installExtension(d) && startShell(d, o);
}

// A window of pid the shell has placed and shows: until then it is listed where it will not stay.
bool gnomeListsWindowOf(const Desktop& d, pid_t pid)
{
    GDBusConnection* bus = connectDesktopBus(d);
    if (!bus)
        return false;
    std::vector<shellwindows::Window> windows;
    std::string error;
    bool listed = shellwindows::listWindows(bus, windows, error) &&
                  std::any_of(windows.begin(), windows.end(), [&](auto& w) { return w.pid == pid && w.shown; });
    disconnectDesktopBus(bus);
    return listed;
}
