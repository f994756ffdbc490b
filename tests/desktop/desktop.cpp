// The test desktop's processes and its X11 kind: each process is spawned with a private
// environment, checked for readiness the way its clients would use it, and stopped by pid, newest
// first; desktop-start.cpp starts a desktop of either kind from these.
#include "desktop-internal.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

static const char* const MarkerName = "KRELVO_TEST_DESKTOP";
// What the caller's session says of itself never reaches the desktop's programs: run from a
// Wayland session, an X11 desktop's programs would otherwise take themselves for Wayland ones.
static const char* const DroppedVars[] = {
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "DBUS_SESSION_BUS_ADDRESS",
    "AT_SPI_BUS_ADDRESS",
    "XAUTHORITY",
    "XDG_RUNTIME_DIR",
    "XDG_CONFIG_HOME",
    "XDG_CACHE_HOME",
    "XDG_DATA_HOME",
    "SESSION_MANAGER",
    "NO_AT_BRIDGE",
    "GSETTINGS_BACKEND",
    "GIO_USE_VFS",
    "KRELVO_TEST_DESKTOP",
    "XDG_SESSION_TYPE",
    "XDG_CURRENT_DESKTOP",
};

double monotonic()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void sleepSeconds(double seconds)
{
    timespec t{static_cast<time_t>(seconds), static_cast<long>((seconds - (time_t)seconds) * 1e9)};
    nanosleep(&t, nullptr);
}

static bool dropped(const char* entry)
{
    for (const char* name : DroppedVars) {
        size_t n = strlen(name);
        if (!strncmp(entry, name, n) && entry[n] == '=')
            return true;
    }
    return false;
}

void setVar(std::vector<std::string>& env, const std::string& name, const std::string& value)
{
    for (auto& e : env)
        if (e.compare(0, name.size() + 1, name + "=") == 0)
            return void(e = name + "=" + value);
    env.push_back(name + "=" + value);
}

void baseEnvironment(Desktop& d)
{
    d.env.clear();
    for (char** e = environ; *e; e++)
        if (!dropped(*e))
            d.env.push_back(*e);
    for (const char* sub : {"run", "config", "cache", "share"})
        std::filesystem::create_directories(d.dir + "/" + sub);
    // Programs refuse a runtime folder others could enter (PipeWire, GNOME Shell).
    chmod((d.dir + "/run").c_str(), 0700);
    setVar(d.env, "XDG_RUNTIME_DIR", d.dir + "/run");
    setVar(d.env, "XDG_CONFIG_HOME", d.dir + "/config");
    setVar(d.env, "XDG_CACHE_HOME", d.dir + "/cache");
    setVar(d.env, "XDG_DATA_HOME", d.dir + "/share");
    // Keep GLib from activating settings and file-system services that would outlive the test.
    setVar(d.env, "GSETTINGS_BACKEND", "memory");
    setVar(d.env, "GIO_USE_VFS", "local");
    setVar(d.env, MarkerName, d.dir);
}

// The program's path, looked up before fork: after it only async-signal-safe calls may run.
static std::string programPath(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

// Where a spawned program's standard streams go; -1 / null: the defaults.
struct ChildIo {
    const char* log = nullptr;  // stdout (unless outFd) and stderr; null: ours
    int inFd = -1;              // stdin; -1: /dev/null
    int outFd = -1;             // stdout
    int readyFd = -1;           // becomes fd 3, for programs that report readiness there
};

// In the child between fork and exec. The parent-death signal ends the desktop's processes
// even when the test process crashes or is killed for a time-out.
[[noreturn]] static void execChild(const char* program, char* const* args, char* const* envp, const ChildIo& io,
                                   int errorFd, pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    // Own process group: a terminal's Ctrl-C reaches only the controlling program, which stops us.
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    dup2(io.inFd >= 0 ? io.inFd : open("/dev/null", O_RDONLY), 0);
    if (io.log) {
        int out = open(io.log, O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, 1);
        dup2(out, 2);
    }
    if (io.outFd >= 0)
        dup2(io.outFd, 1);
    if (io.readyFd >= 0)
        dup2(io.readyFd, 3);
    execve(program, args, envp);
    int e = errno;
    (void)!write(errorFd, &e, sizeof e);
    _exit(127);
}

// Spawns argv with env and the given streams. Returns 0 when the program could not be started.
static pid_t spawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& env, const ChildIo& io)
{
    std::string program = programPath(argv[0]);
    std::vector<char*> args, envp;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return 0;
    pid_t parent = getpid(), pid = fork();
    if (pid == 0)
        execChild(program.c_str(), args.data(), envp.data(), io, errorPipe[1], parent);
    close(errorPipe[1]);
    int execError = 0;
    ssize_t n = -1;
    while (pid > 0 && (n = read(errorPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    close(errorPipe[0]);
    if (pid > 0 && n > 0)
        waitpid(pid, nullptr, 0);
    return pid > 0 && n == 0 ? pid : 0;
}

// Spawns argv with env; stdout and stderr go to log ("-": ours), and readyFd (if any) becomes
// fd 3.
static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
                   int readyFd = -1)
{
    ChildIo io;
    io.log = log == "-" ? nullptr : log.c_str();
    io.readyFd = readyFd;
    return spawnWith(argv, env, io);
}

pid_t startChild(Desktop& d, const std::string& name, const std::vector<std::string>& argv, int writeFd,
                 const std::vector<std::string>& env)
{
    pid_t pid = spawn(argv, env.empty() ? d.env : env, d.dir + "/" + name + ".log", writeFd);
    if (pid)
        d.children.push_back({name, pid});
    else
        d.error = "cannot start " + argv[0];
    return pid;
}

// Reads one line a process writes to the pipe; "" on time-out or end of file.
static std::string readLineFrom(int fd, double timeout)
{
    std::string line;
    double end = monotonic() + timeout;
    char c;
    while (monotonic() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        if (read(fd, &c, 1) != 1)
            return "";
        if (c == '\n')
            return line;
        line += c;
    }
    return "";
}

// Starts a process that reports readiness by writing one line to fd 3, and returns that line.
std::string startReporting(Desktop& d, const std::string& name, const std::vector<std::string>& argv, double timeout)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "";
    pid_t pid = startChild(d, name, argv, fds[1]);
    close(fds[1]);
    std::string line = pid ? readLineFrom(fds[0], timeout) : "";
    close(fds[0]);
    if (pid && line.empty())
        d.error = name + " did not report ready";
    return line;
}

static int runQuietly(Desktop& d, const std::vector<std::string>& argv)
{
    pid_t pid = spawn(argv, d.env, "/dev/null");
    int status = 0;
    if (!pid || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static bool waitUntil(double timeout, const auto& ready)
{
    for (double end = monotonic() + timeout; monotonic() < end; sleepSeconds(0.01))
        if (ready())
            return true;
    return false;
}

static bool startX(Desktop& d, const DesktopOptions& o)
{
    std::vector<std::string> argv = {"Xvfb",   "-displayfd", "3",   "-screen", "0",
                                     o.screen, "-nolisten",  "tcp", "-noreset"};
    argv.insert(argv.end(), o.serverArgs.begin(), o.serverArgs.end());
    std::string n = startReporting(d, "xvfb", argv, o.timeout);
    if (n.empty())
        return false;
    d.display = ":" + n;
    setVar(d.env, "DISPLAY", d.display);
    return true;
}

// The system's session services, less the desktop portal's unless one is asked for. A browser asks
// the portal for its file chooser whenever the bus can start one, so leaving them off is what
// keeps its own chooser. The document portal stays off either way: it mounts a file system in the
// state folder, and the chooser works without it.
static bool sessionService(const std::string& file, DesktopPortal portal)
{
    if (file.rfind("org.freedesktop.portal.Documents", 0) == 0)
        return false;
    bool portalPart =
        file.rfind("org.freedesktop.portal.", 0) == 0 || file.rfind("org.freedesktop.impl.portal.", 0) == 0;
    return !portalPart || portal != DesktopPortal::Absent;
}

// Debian 12's portal (1.16) picks a backend by the UseIn key of its .portal files, and both the GTK
// and the GNOME backend say UseIn=gnome, the first by name winning: XDG_CURRENT_DESKTOP alone cannot
// choose between them. The portal reads its .portal files from XDG_DESKTOP_PORTAL_DIR instead of
// the system's folder when set: a private one holding only the chosen backend decides.
static void choosePortal(Desktop& d, DesktopPortal portal)
{
    if (portal == DesktopPortal::Absent)
        return;
    namespace fs = std::filesystem;
    std::string dir = d.dir + "/portals";
    fs::create_directories(dir);
    const char* backend = portal == DesktopPortal::Gtk ? "gtk.portal" : "gnome.portal";
    std::error_code ignored;
    fs::copy_file(fs::path("/usr/share/xdg-desktop-portal/portals") / backend, fs::path(dir) / backend, ignored);
    setVar(d.env, "XDG_DESKTOP_PORTAL_DIR", dir);
    setVar(d.env, "XDG_CURRENT_DESKTOP", "GNOME");
}

// The bus's configuration: the system's session bus with the services sessionService keeps.
static std::string sessionBusConfig(Desktop& d, DesktopPortal portal)
{
    namespace fs = std::filesystem;
    std::string services = d.dir + "/services";
    fs::create_directories(services);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/usr/share/dbus-1/services", ignored))
        if (sessionService(entry.path().filename(), portal))
            fs::create_symlink(entry.path(), fs::path(services) / entry.path().filename(), ignored);
    std::string config = d.dir + "/session-bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
                             "<auth>EXTERNAL</auth><servicedir>"
                          << services
                          << "</servicedir>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    return config;
}

bool startSessionBus(Desktop& d, const DesktopOptions& o)
{
    choosePortal(d, o.portal);
    d.busAddress = startReporting(d, "session-bus",
                                  {"dbus-daemon", "--config-file=" + sessionBusConfig(d, o.portal), "--nofork",
                                   "--nopidfile", "--print-address=3"},
                                  o.timeout);
    if (d.busAddress.empty())
        return false;
    setVar(d.env, "DBUS_SESSION_BUS_ADDRESS", d.busAddress);
    return true;
}

// The launcher is ready once it owns its name; asking the name directly could activate a second.
bool startAccessibilityBus(Desktop& d, const DesktopOptions& o)
{
    if (!startChild(d, "a11y-bus", {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}))
        return false;
    bool up = waitUntil(o.timeout, [&] {
        return runQuietly(d, {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", "string:org.a11y.Bus"}) ==
               0;
    });
    if (!up || runQuietly(d, {"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                              "org.a11y.Bus.GetAddress"}) != 0)
        return d.error = "the accessibility bus did not answer", false;
    return true;
}

// How each window manager is started here. None gets a session manager (the desktop has none to
// offer), and each replaces nothing: the display is new.
struct WindowManagerStart {
    std::string name;
    std::vector<std::string> argv;
    bool composites;  // draws the screen through its own compositor, by default as people run it
};

static const std::vector<WindowManagerStart>& windowManagerStarts()
{
    static const std::vector<WindowManagerStart> starts = {
        {"openbox", {"openbox", "--sm-disable"}, false},
        {"mutter", {"mutter", "--x11", "--sm-disable"}, true},
        {"xfwm4", {"xfwm4", "--sm-client-disable", "--compositor=on"}, true},
        {"kwin", {"kwin_x11"}, true},
    };
    return starts;
}

const std::vector<std::string>& windowManagers()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (auto& s : windowManagerStarts())
            n.push_back(s.name);
        return n;
    }();
    return names;
}

static Window rootWindowProperty(Display* dpy, Window w, const char* name)
{
    Atom property = XInternAtom(dpy, name, False), type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Window found = None;
    if (XGetWindowProperty(dpy, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && format == 32)
        found = Window(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return found;
}

// The EWMH sign of a running window manager: the root names a check window that names itself.
static bool hasWindowManager(Display* dpy)
{
    Window check = rootWindowProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK");
    return check != None && rootWindowProperty(dpy, check, "_NET_SUPPORTING_WM_CHECK") == check;
}

static bool hasCompositor(Display* dpy)
{
    std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) != None;
}

static int ignoreXError(Display*, XErrorEvent*) { return 0; }

static const WindowManagerStart* chosenWindowManager(const DesktopOptions& o)
{
    std::string name = o.windowManager;
    if (name.empty() && getenv("KRELVO_TEST_WM"))
        name = getenv("KRELVO_TEST_WM");
    if (name.empty())
        name = "openbox";
    for (auto& s : windowManagerStarts())
        if (s.name == name)
            return &s;
    return nullptr;
}

// Ready once it has taken the screen and, for a compositing one, its compositor runs too: a
// window mapped before that would be drawn once without it.
static bool startWindowManager(Desktop& d, const DesktopOptions& o)
{
    const WindowManagerStart* wm = chosenWindowManager(o);
    if (!wm)
        return d.error = "unknown window manager (openbox, mutter, xfwm4 or kwin)", false;
    d.windowManager = wm->name;
    if (!startChild(d, wm->name, wm->argv))
        return false;
    Display* dpy = XOpenDisplay(d.display.c_str());
    if (!dpy)
        return d.error = "cannot open " + d.display, false;
    // The check window may be gone by the time it is read, while the manager starts over.
    XErrorHandler previous = XSetErrorHandler(ignoreXError);
    bool up = waitUntil(o.timeout, [&] { return hasWindowManager(dpy) && (!wm->composites || hasCompositor(dpy)); });
    d.compositing = hasCompositor(dpy);
    XCloseDisplay(dpy);
    XSetErrorHandler(previous);
    if (!up)
        d.error = wm->name + " did not take the screen";
    return up;
}

bool startX11Session(Desktop& d, const DesktopOptions& o)
{
    return startX(d, o) && startSessionBus(d, o) && startAccessibilityBus(d, o) && startWindowManager(d, o);
}

const char* fixtureAppPath() { return FIXTURE_APP_PATH; }

pid_t launchOnDesktop(Desktop& d, const std::string& name, const std::vector<std::string>& argv,
                      const std::vector<std::string>& extraEnv, const std::string& log)
{
    std::vector<std::string> env = d.env;
    for (auto& e : extraEnv)
        setVar(env, e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    pid_t pid = spawn(argv, env, log.empty() ? d.dir + "/" + name + ".log" : log);
    if (pid)
        d.children.push_back({name, pid});
    return pid;
}

pid_t launchPiped(Desktop& d, const std::string& name, const std::vector<std::string>& argv, DesktopPipes& pipes,
                  const std::vector<std::string>& extraEnv)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return 0;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return 0;
    }
    std::vector<std::string> env = d.env;
    for (auto& e : extraEnv)
        setVar(env, e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    std::string log = d.dir + "/" + name + ".log";
    ChildIo io;
    io.log = log.c_str();
    io.inFd = in[0];
    io.outFd = out[1];
    pid_t pid = spawnWith(argv, env, io);
    close(in[0]);
    close(out[1]);
    if (!pid) {
        close(in[1]);
        close(out[0]);
        return 0;
    }
    pipes.input = in[1];
    pipes.output = out[0];
    d.children.push_back({name, pid});
    return pid;
}

bool x11ListsWindowOf(const Desktop& d, pid_t pid)
{
    Display* dpy = XOpenDisplay(d.display.c_str());
    if (!dpy)
        return false;
    XErrorHandler previous = XSetErrorHandler(ignoreXError);
    Atom type, list = XInternAtom(dpy, "_NET_CLIENT_LIST", False), pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    int format = 0, ownerFormat;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    bool found = false;
    XGetWindowProperty(dpy, DefaultRootWindow(dpy), list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                       &data);
    found = type == 0;  // no such property at all
    for (unsigned long i = 0; data && format == 32 && i < count && !found; i++) {
        unsigned char* owner = nullptr;
        unsigned long n = 0;
        XGetWindowProperty(dpy, reinterpret_cast<unsigned long*>(data)[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                           &ownerFormat, &n, &after, &owner);
        found = owner && n == 1 && pid_t(*reinterpret_cast<unsigned long*>(owner)) == pid;
        if (owner)
            XFree(owner);
    }
    if (data)
        XFree(data);
    XCloseDisplay(dpy);
    XSetErrorHandler(previous);
    return found;
}

bool isGone(pid_t pid)
{
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != ECHILD))
        return true;
    if (r == 0)
        return false;
    // Not our child: gone when /proc no longer has it or it is a zombie waiting for its parent.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z';
}

static void endProcess(pid_t pid)
{
    if (kill(pid, SIGTERM) != 0 && errno == ESRCH)
        return void(isGone(pid));
    if (waitUntil(2, [&] { return isGone(pid); }))
        return;
    kill(pid, SIGKILL);
    waitUntil(2, [&] { return isGone(pid); });
}

bool stopChild(Desktop& d, pid_t pid)
{
    for (auto it = d.children.begin(); it != d.children.end(); ++it)
        if (it->pid == pid) {
            endProcess(pid);
            d.children.erase(it);
            return true;
        }
    return false;
}

static bool carriesMarker(pid_t pid, const std::string& marker)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0'))
        if (entry == marker)
            return true;
    return false;
}

std::vector<pid_t> desktopLeftovers(const std::string& dir)
{
    std::vector<pid_t> found;
    std::string marker = std::string(MarkerName) + "=" + dir;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* e = readdir(proc)) {
        pid_t pid = atoi(e->d_name);
        if (pid > 0 && pid != getpid() && carriesMarker(pid, marker) && !isGone(pid))
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

long desktopMemoryKiB(const Desktop& d)
{
    long total = 0;
    for (pid_t pid : desktopLeftovers(d.dir)) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                total += atol(line.c_str() + 6);
    }
    return total;
}

void stopDesktop(Desktop& d)
{
    double start = monotonic();
    // at-spi2-registryd and other bus-activated services were started by a bus, not by us. They
    // are listed now: once they are zombies their environment, and so the marker, is gone.
    std::vector<pid_t> others = d.dir.empty() ? std::vector<pid_t>{} : desktopLeftovers(d.dir);
    while (!d.children.empty()) {
        endProcess(d.children.back().pid);
        d.children.pop_back();
    }
    for (pid_t pid : others)
        endProcess(pid);
    for (int round = 0; round < 3 && !d.dir.empty(); round++)
        for (pid_t pid : desktopLeftovers(d.dir))
            endProcess(pid);
    if (!d.dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(d.dir, ignored);
    }
    d.fixturePid = 0;
    d.stopSeconds = monotonic() - start;
}

void useDesktopHere(const Desktop& d)
{
    for (const auto& e : d.env) {
        std::string name = e.substr(0, e.find('='));
        if (name != MarkerName && dropped(e.c_str()))
            setenv(name.c_str(), e.substr(name.size() + 1).c_str(), 1);
    }
}

std::vector<std::string> readLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int waitChildExit(Desktop& d, pid_t pid, double timeout)
{
    int status = 0;
    if (!pollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout))
        return -1;
    d.children.erase(
        std::remove_if(d.children.begin(), d.children.end(), [&](const DesktopChild& c) { return c.pid == pid; }),
        d.children.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool pollUntil(const std::function<bool()>& check, double seconds)
{
    for (double end = monotonic() + seconds; monotonic() < end; sleepSeconds(0.02))
        if (check())
            return true;
    return check();
}

std::string LineReader::next(double timeout)
{
    double end = monotonic() + timeout;
    // Only what arrived since the last look is searched: a long line comes in many reads.
    for (size_t searched = 0;;) {
        size_t at = buffered.find('\n', searched);
        if (at != std::string::npos) {
            std::string line = buffered.substr(0, at);
            buffered.erase(0, at + 1);
            return line;
        }
        double left = end - monotonic();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left * 1000) + 1) <= 0)
            return "";
        char chunk[65536];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return "";
        searched = buffered.size();
        buffered.append(chunk, size_t(n));
    }
}

std::string lastLineAfter(const std::string& file, const std::string& prefix)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
    std::streamoff from = std::max<std::streamoff>(0, size - 262144);
    std::string tail(size_t(size - from), '\0');
    in.seekg(from);
    in.read(tail.data(), std::streamsize(tail.size()));
    tail.insert(0, "\n");
    size_t at = tail.rfind("\n" + prefix);
    if (at == std::string::npos)
        return "";
    size_t start = at + 1 + prefix.size(), end = tail.find('\n', start);
    return tail.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string waitForLine(const std::string& file, const std::string& prefix, double timeout)
{
    std::string found;
    waitUntil(timeout, [&] {
        for (auto& line : readLines(file))
            if (line.compare(0, prefix.size(), prefix) == 0)
                return found = line, true;
        return false;
    });
    return found;
}

// The property the accessibility bus keeps for toolkits that wait before exposing their trees.
std::string commandOutput(const std::string& command)
{
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            text.append(buf, n);
        pclose(p);
    }
    return text;
}

bool accessibilityEnabled(const Desktop& d)
{
    std::string command = "DBUS_SESSION_BUS_ADDRESS='" + d.busAddress +
                          "' dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                          "org.freedesktop.DBus.Properties.Get string:org.a11y.Status string:IsEnabled";
    return commandOutput(command).find("boolean true") != std::string::npos;
}
