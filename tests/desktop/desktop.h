// A throw-away desktop for tests and the demo: Xvfb on a free display, a session bus, the
// accessibility bus, a window manager (openbox unless chosen otherwise) and our GTK fixture
// application, each started and stopped by pid; or, of the GNOME Wayland kind, a headless GNOME
// Shell with its buses, PipeWire and our shell extension (gnome-desktop.cpp).
// Everything runs with a private state folder and marker variable, so stopping finds every
// process the desktop spawned (also bus-activated ones that were re-parented) and ends it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct DesktopChild {
    std::string name;
    pid_t pid = 0;
};

// Which desktop portal the session bus can start: none (its services are left off the bus), or
// one whose folder chooser is the GTK 3 backend's or the GNOME backend's (GTK 4). On the GNOME
// Wayland kind the GNOME backend also offers the consented remote desktop and screen casts
// (its dialogs shown by the shell).
enum class DesktopPortal { Absent, Gtk, Gnome };

// An X server with a window manager, or GNOME Shell as a headless Wayland compositor.
enum class DesktopKind { X11, GnomeWayland };

struct DesktopOptions {
    bool fixture = true;  // start the fixture application
    std::vector<std::string> fixtureArgs = {"--app-id", "org.krelvo.Fixture"};
    std::string screen = "1920x1080x24";
    std::vector<std::string> serverArgs;  // more Xvfb arguments, e.g. {"-extension", "Composite"}
    double timeout = 15;                  // seconds per start step
    DesktopPortal portal = DesktopPortal::Absent;
    // The window manager: "openbox", "mutter", "xfwm4" or "kwin". Empty: the one named by the
    // KRELVO_TEST_WM environment variable, else openbox, so a whole test program can be run
    // under another one by hand.
    std::string windowManager;
    DesktopKind kind = DesktopKind::X11;
    // GNOME Wayland: the virtual monitors' sizes, the primary first, laid out left to right.
    std::vector<std::string> virtualMonitors = {"1280x720"};
    bool xwayland = false;  // GNOME Wayland: also serve X11 clients (DISPLAY)
};

// The window managers the desktop can run, in the order tests go through them.
const std::vector<std::string>& windowManagers();

struct Desktop {
    std::string dir;  // private state folder, removed at stop
    DesktopKind kind = DesktopKind::X11;
    std::string display;                 // ":N"; GNOME Wayland: Xwayland's, when asked for
    std::string waylandDisplay;          // GNOME Wayland: the compositor's socket name
    std::string systemBusAddress;        // GNOME Wayland: the stand-in system bus
    std::string busAddress;              // session bus
    std::vector<std::string> env;        // environment of every process on this desktop
    std::vector<DesktopChild> children;  // started processes, oldest first
    pid_t fixturePid = 0;                // the fixture application, when started
    std::string fixtureLog;              // its log: one line per thing it received
    std::string windowManager;           // the one that runs, as named in DesktopOptions
    bool compositing = false;            // it owns the compositing-manager selection
    std::string error;                   // why the start failed
    double startSeconds = 0;             // how long the start took
    double stopSeconds = 0;              // how long the last stop took
    double stepTimeout = 15;             // seconds a started part may take to be ready
};

// A desktop for the lifetime of a scope, stopped however the scope is left (a failed assertion
// returns early). Check started, else desktop.error.
struct ScopedDesktop {
    Desktop desktop;
    bool started;
    explicit ScopedDesktop(const DesktopOptions& options = {});
    ~ScopedDesktop();
    ScopedDesktop(const ScopedDesktop&) = delete;
    ScopedDesktop& operator=(const ScopedDesktop&) = delete;
};

// Starts everything in order and waits until each part answers. False with d.error set; what
// had started is stopped again.
bool startDesktop(Desktop& d, const DesktopOptions& options = {});
// Starts a program on the desktop with extra environment entries (NAME=value); its output goes
// to log ("-": ours; "": the state folder's NAME.log). Returns its pid, 0 on failure.
pid_t launchOnDesktop(Desktop& d, const std::string& name, const std::vector<std::string>& argv,
                      const std::vector<std::string>& extraEnv = {}, const std::string& log = "");
struct DesktopPipes {
    int input = -1;   // the program's standard input: write here
    int output = -1;  // its standard output: read here
};

// Starts a program on the desktop with its standard input and output on pipes (both ends ours
// to close) and its standard error in the state folder's NAME.log. Returns its pid, 0 on failure.
pid_t launchPiped(Desktop& d, const std::string& name, const std::vector<std::string>& argv, DesktopPipes& pipes,
                  const std::vector<std::string>& extraEnv = {});
// Starts another fixture application with these arguments, logging to DIR/name.log, and waits
// until it has drawn its window. Returns its pid, 0 on failure (d.error says why).
pid_t launchFixture(Desktop& d, const std::string& name, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv = {});
// Waits for a started process to end by itself: its exit status (128 + the signal when a signal
// ended it), or -1 when it still runs after the time-out. A reaped process leaves d.children, so
// stopping the desktop leaves its pid alone.
int waitChildExit(Desktop& d, pid_t pid, double timeout);
// Stops one started process (SIGTERM, then SIGKILL after 2 s) and reaps it; false if unknown.
bool stopChild(Desktop& d, pid_t pid);
// Stops every process newest first, then any other process carrying the desktop's marker, and
// removes the state folder. Safe to call twice.
void stopDesktop(Desktop& d);
// Processes, other than this one, that still carry the desktop's marker.
std::vector<pid_t> desktopLeftovers(const std::string& dir);
// The resident memory of the desktop's processes (those carrying its marker), in KiB.
long desktopMemoryKiB(const Desktop& d);
// Points this process's DISPLAY, session bus and XDG folders at the desktop.
void useDesktopHere(const Desktop& d);
// Waits until the file has a line starting with prefix; returns that line, or "" on time-out.
std::string waitForLine(const std::string& file, const std::string& prefix, double timeout);
// The lines of a fixture log.
std::vector<std::string> readLines(const std::string& file);
// The rest of the file's last line that starts with prefix, "" when there is none. Only the last
// 256 KiB are read, so polling a log that grows by a long line per change stays cheap.
std::string lastLineAfter(const std::string& file, const std::string& prefix);
// Path of the built fixture application.
const char* fixtureAppPath();

// What a shell command prints on its standard output.
std::string commandOutput(const std::string& command);
// The accessibility bus's enabled flag (org.a11y.Status IsEnabled) on the desktop's session bus.
bool accessibilityEnabled(const Desktop& d);

// Asks check every 20 ms until it holds or the time is up; its last answer.
bool pollUntil(const std::function<bool()>& check, double seconds = 10);

// A program's standard output (the read end of a pipe), read line by line with a time-out.
struct LineReader {
    int fd = -1;
    std::string buffered;
    // The next line, or "" when none arrives within the time-out or the output ended.
    std::string next(double timeout);
};
