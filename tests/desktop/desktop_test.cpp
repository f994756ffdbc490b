// The test desktop itself: it comes up with a fixture that logs what it receives, and stopping
// it leaves no process and no file behind, bus-activated services included.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its None and Bool macros break GoogleTest's headers.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop.h"

#include <algorithm>
#include <filesystem>

static bool running(pid_t pid) { return kill(pid, 0) == 0; }

static int runOn(Desktop& d, const std::vector<std::string>& argv)
{
    pid_t pid = launchOnDesktop(d, "tool", argv);
    if (!pid)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    d.children.pop_back();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TestDesktop, StartsEverythingAndStopsEveryProcess)
{
    Desktop d;
    ASSERT_TRUE(startDesktop(d)) << d.error;
    Display* dpy = XOpenDisplay(d.display.c_str());
    ASSERT_NE(dpy, nullptr);
    XCloseDisplay(dpy);
    EXPECT_EQ(waitForLine(d.fixtureLog, "ready", 1), "ready " + std::to_string(d.fixturePid));
    std::vector<pid_t> all = desktopLeftovers(d.dir);
    for (auto& c : d.children)
        EXPECT_NE(std::find(all.begin(), all.end(), c.pid), all.end()) << c.name << " not found";
    std::vector<DesktopChild> started = d.children;
    std::string socket = "/tmp/.X11-unix/X" + d.display.substr(1);
    struct stat before {};
    ASSERT_EQ(stat(socket.c_str(), &before), 0);

    stopDesktop(d);
    for (pid_t pid : all)
        EXPECT_FALSE(running(pid)) << pid << " still running";
    EXPECT_TRUE(desktopLeftovers(d.dir).empty());
    EXPECT_FALSE(std::filesystem::exists(d.dir));
    // Tests run in parallel and Xvfb takes the lowest free display, so another desktop may
    // already listen under the same name: only our server's own socket file must be gone.
    struct stat after {};
    if (stat(socket.c_str(), &after) == 0) {
        EXPECT_FALSE(after.st_ino == before.st_ino && after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                     after.st_ctim.tv_nsec == before.st_ctim.tv_nsec)
            << socket << " was left behind";
    }
    EXPECT_GE(started.size(), 5u);
}

TEST(TestDesktop, AFailedStartSaysWhyAndLeavesNothing)
{
    Desktop d;
    DesktopOptions o;
    o.fixtureArgs = {"--no-such-option"};
    EXPECT_FALSE(startDesktop(d, o));
    EXPECT_NE(d.error.find("fixture fixture did not show its window"), std::string::npos) << d.error;
    EXPECT_NE(d.error.find("usage: fixture-app"), std::string::npos) << d.error;
    EXPECT_TRUE(desktopLeftovers(d.dir).empty());
    EXPECT_FALSE(std::filesystem::exists(d.dir));
    EXPECT_TRUE(d.children.empty());
}

TEST(TestDesktop, TwoDesktopsRunSideBySide)
{
    Desktop a, b;
    DesktopOptions bare;
    bare.fixture = false;
    ASSERT_TRUE(startDesktop(a, bare)) << a.error;
    ASSERT_TRUE(startDesktop(b, bare)) << b.error;
    EXPECT_NE(a.display, b.display);
    EXPECT_NE(a.busAddress, b.busAddress);
    stopDesktop(b);
    EXPECT_FALSE(desktopLeftovers(a.dir).empty());
    stopDesktop(a);
    EXPECT_TRUE(desktopLeftovers(a.dir).empty());
}

// Another XTest client (xdotool) types, presses Return and scrolls; the fixture logs each.
TEST(TestDesktop, FixtureLogsTextKeysClicksAndScrolls)
{
    ScopedDesktop scoped;
    Desktop& d = scoped.desktop;
    ASSERT_TRUE(scoped.started) << d.error;
    ASSERT_EQ(runOn(d, {"xdotool", "type", "--delay", "20", "hi"}), 0);
    EXPECT_EQ(waitForLine(d.fixtureLog, "changed name hi", 5), "changed name hi");
    ASSERT_EQ(runOn(d, {"xdotool", "key", "Return"}), 0);
    EXPECT_EQ(waitForLine(d.fixtureLog, "clicked", 5), "clicked OK");
    ASSERT_EQ(runOn(d, {"xdotool", "mousemove", "300", "300", "click", "5"}), 0);
    EXPECT_EQ(waitForLine(d.fixtureLog, "scroll", 5), "scroll down");
    auto lines = readLines(d.fixtureLog);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "key Return 0x0"), lines.end());
}

// Programs under test talk over standard input and output and see the desktop's environment;
// a program that cannot be started is reported as such.
TEST(TestDesktop, LaunchesProgramsWithPipesAndItsEnvironment)
{
    DesktopOptions bare;
    bare.fixture = false;
    ScopedDesktop scoped(bare);
    Desktop& d = scoped.desktop;
    ASSERT_TRUE(scoped.started) << d.error;
    DesktopPipes io;
    pid_t pid = launchPiped(d, "echo", {"sh", "-c", "read line; echo \"$line on $DISPLAY\""}, io, {"EXTRA=1"});
    ASSERT_NE(pid, 0);
    ASSERT_EQ(write(io.input, "hello\n", 6), 6);
    close(io.input);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(io.output, buf, sizeof buf)) > 0;)
        out.append(buf, n);
    close(io.output);
    EXPECT_EQ(out, "hello on " + d.display + "\n");
    EXPECT_TRUE(stopChild(d, pid));
    EXPECT_EQ(launchPiped(d, "missing", {"/nonexistent/program"}, io), 0);
    EXPECT_EQ(launchOnDesktop(d, "missing", {"no-such-program-anywhere"}), 0);
}

// A test process that dies without stopping its desktop (a crash, a time-out kill) takes the
// desktop with it.
TEST(TestDesktop, DiesWithTheProcessThatStartedIt)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // the orphans come to us, so we can see them end
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t owner = fork();
    if (owner == 0) {
        Desktop d;
        std::string report = startDesktop(d) ? d.dir : "";
        (void)!write(fds[1], report.c_str(), report.size());
        close(fds[1]);
        pause();
        _exit(0);
    }
    close(fds[1]);
    char buf[256] = {};
    ASSERT_GT(read(fds[0], buf, sizeof buf - 1), 0) << "the desktop did not start";
    close(fds[0]);
    std::string dir = buf;
    EXPECT_GE(desktopLeftovers(dir).size(), 5u);
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    bool gone = false;
    for (int i = 0; i < 300 && !gone; i++, usleep(10000))
        gone = desktopLeftovers(dir).empty();
    EXPECT_TRUE(gone);
    std::filesystem::remove_all(dir);
}
