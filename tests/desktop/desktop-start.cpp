// The test desktop's start, above its kinds: the X11 one (desktop.cpp) and GNOME on Wayland
// (gnome-desktop.cpp), then the fixture application, shown once the desktop lists its window.
#include "desktop-internal.h"

#include <sys/prctl.h>
#include <stdlib.h>

#include <filesystem>

pid_t launchFixture(Desktop& d, const std::string& name, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv)
{
    std::string log = d.dir + "/" + name + ".log";
    std::vector<std::string> argv = {fixtureAppPath(), "--log", log};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = launchOnDesktop(d, name, argv, extraEnv, d.dir + "/" + name + ".out.log");
    bool ready = false;
    // Stop waiting as soon as it has shown its window, or has ended without doing so.
    pollUntil(
        [&] {
            for (auto& line : readLines(log))
                ready = ready || line.compare(0, 5, "ready") == 0;
            return ready || !pid || isGone(pid);
        },
        d.stepTimeout);
    auto managed = [&] {
        return d.kind == DesktopKind::GnomeWayland ? gnomeListsWindowOf(d, pid) : x11ListsWindowOf(d, pid);
    };
    if (ready && pollUntil(managed, d.stepTimeout))
        return pid;
    d.error = "fixture " + name + " did not show its window";
    return 0;
}

// The last lines of every log in the state folder, for the error of a failed start.
static std::string logTails(const Desktop& d)
{
    std::string text;
    std::error_code ignored;
    for (auto& entry : std::filesystem::directory_iterator(d.dir, ignored)) {
        std::string path = entry.path().string();
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".log") != 0)
            continue;
        std::vector<std::string> lines = readLines(path);
        text += "\n--- " + entry.path().filename().string() + ":";
        for (size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); i++)
            text += "\n" + lines[i];
    }
    return text;
}

bool startDesktop(Desktop& d, const DesktopOptions& o)
{
    double start = monotonic();
    // Bus-activated services re-parent to us when their bus ends, so we can reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char tmpl[] = "/tmp/krelvo-desktop-XXXXXX";
    if (!mkdtemp(tmpl))
        return d.error = "cannot make a state folder", false;
    d.dir = tmpl;
    d.stepTimeout = o.timeout;
    d.kind = o.kind;
    d.children.clear();
    baseEnvironment(d);
    bool ok = o.kind == DesktopKind::GnomeWayland ? startGnomeSession(d, o) : startX11Session(d, o);
    if (ok && o.fixture) {
        d.fixtureLog = d.dir + "/fixture.log";
        d.fixturePid = launchFixture(d, "fixture", o.fixtureArgs);
        ok = d.fixturePid != 0;
    }
    d.startSeconds = monotonic() - start;
    if (!ok) {
        // The state folder goes with the desktop: keep what the processes said.
        std::string why = d.error + logTails(d);
        stopDesktop(d);
        d.error = why;
    }
    return ok;
}

ScopedDesktop::ScopedDesktop(const DesktopOptions& options) : started(startDesktop(desktop, options)) {}

ScopedDesktop::~ScopedDesktop() { stopDesktop(desktop); }
