// Runs one command on a fresh test desktop and stops the desktop afterwards:
//   test-desktop [--no-fixture] [--portal gtk|gnome] [--gnome-wayland [--xwayland]] [--verbose] -- command [args...]
// The command gets DISPLAY (or WAYLAND_DISPLAY), the session bus and KRELVO_FIXTURE_{PID,LOG,APP};
// its status is ours.
#include "desktop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Brings a desktop up, launches the command on it, waits, and takes the desktop down before
// handing back the command's status. The signal handler does no more than set this flag. The wait
// loop notices it when waitpid is interrupted and passes SIGTERM on to the command, so the
// ordinary path through stopDesktop still follows.
static volatile sig_atomic_t Interrupted;  // onSignal; read by waitForCommand

static void onSignal(int) { Interrupted = 1; }

static void catchSignals()
{
    // The zeroed flags leave SA_RESTART out: waitpid then fails with EINTR on a signal instead of
    // resuming, which is what lets the loop see the flag.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

static int waitForCommand(pid_t pid)
{
    int status = 0;
    bool forwarded = false;
    while (waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR)
            return 1;
        // Passed on once; later signals just lead back to waiting.
        if (Interrupted && !forwarded)
            forwarded = kill(pid, SIGTERM) == 0;
    }
    // The shell's convention: a command ended by SIGTERM (15) gives 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

static int usage()
{
    fprintf(stderr,
            "usage: test-desktop [--no-fixture] [--portal gtk|gnome] [--gnome-wayland [--xwayland]] [--verbose] "
            "-- command [args...]\n");
    return 2;
}

int main(int argc, char** argv)
{
    DesktopOptions options;
    bool verbose = false;
    int i = 1;
    // Stops with i at the "--"; a portal name takes a second argument, hence the extra i++.
    for (; i < argc && strcmp(argv[i], "--"); i++) {
        if (!strcmp(argv[i], "--no-fixture"))
            options.fixture = false;
        else if (!strcmp(argv[i], "--gnome-wayland"))
            options.kind = DesktopKind::GnomeWayland;
        else if (!strcmp(argv[i], "--xwayland"))
            options.xwayland = true;
        else if (!strcmp(argv[i], "--verbose"))
            verbose = true;
        else if (!strcmp(argv[i], "--portal") && i + 1 < argc && !strcmp(argv[i + 1], "gtk"))
            options.portal = DesktopPortal::Gtk, i++;
        else if (!strcmp(argv[i], "--portal") && i + 1 < argc && !strcmp(argv[i + 1], "gnome"))
            options.portal = DesktopPortal::Gnome, i++;
        else
            return usage();
    }
    // Catches both a missing "--" (i equals argc) and a "--" with no command after it.
    if (i + 1 >= argc)
        return usage();
    catchSignals();
    Desktop d;
    if (!startDesktop(d, options))
        return fprintf(stderr, "test-desktop: %s\n", d.error.c_str()), 1;
    if (verbose)
        fprintf(stderr, "test-desktop: %s up in %.2f s, %ld MiB in its processes\n",
                d.kind == DesktopKind::GnomeWayland ? d.waylandDisplay.c_str() : d.display.c_str(), d.startSeconds,
                desktopMemoryKiB(d) / 1024);
    std::vector<std::string> command(argv + i + 1, argv + argc);
    pid_t pid =
        launchOnDesktop(d, "command", command,
                        {"KRELVO_FIXTURE_PID=" + std::to_string(d.fixturePid), "KRELVO_FIXTURE_LOG=" + d.fixtureLog,
                         std::string("KRELVO_FIXTURE_APP=") + fixtureAppPath()},
                        "-");
    // 127 is what shells report for a command that could not be started.
    int status = pid ? waitForCommand(pid) : 127;
    // The command has been waited for, so its entry, the last one, goes before stopDesktop works
    // through the children.
    if (pid)
        d.children.erase(d.children.end() - 1);
    stopDesktop(d);
    if (verbose)
        fprintf(stderr, "test-desktop: stopped in %.2f s\n", d.stopSeconds);
    return status;
}
