// The real screen-control program on the test desktop: its permission and application queries,
// serve-mode start-up, the status, frontmost and activate commands with the fixture in front and
// behind another window, and the ways a session stops or the program ends (focus lost, target
// killed, end of input, parent gone, X server gone).
#include <gtest/gtest.h>
// X headers after GoogleTest: their None and Bool macros break GoogleTest's headers.
#include "desktop.h"
#include "serving.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

static const char* const Program = SCREEN_CONTROL_PROGRAM;
static const char* const FixtureId = "org.krelvo.Fixture";

class ServeOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDesktop(d, options)) << d.error;
        // Every program on the desktop finds its .desktop files under the desktop's data folder.
        entryPath = d.dir + "/share/applications/" + FixtureId + ".desktop";
        std::filesystem::create_directories(d.dir + "/share/applications");
        std::ofstream(entryPath) << "[Desktop Entry]\nType=Application\nExec=true\n"
                                    "Name=Krelvo Test Fixture\nCategories=GTK;Development;\n";
    }
    void TearDown() override
    {
        served.closePipes();
        stopDesktop(d);
    }

    // Runs a one-shot form of the program with its input closed; its output and exit status.
    DesktopRun runOnce(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv = {Program};
        argv.insert(argv.end(), args.begin(), args.end());
        return runToEnd(d, "once", argv, env);
    }

    // Starts serving the fixture and reads the start-up lines up to "ready".
    void serve(const std::vector<std::string>& env = {})
    {
        ASSERT_TRUE(served.start(Program, FixtureId, 60000, env)) << served.ready;
        EXPECT_TRUE(served.taps["mouse"].is_number() && served.taps["keys"].is_number()) << served.taps;
    }

    // A request line as written, with its own id; the answer as it comes.
    json ask(const std::string& request) { return served.askLine(request, 5); }

    bool frontmostSaysSo(bool expected)
    {
        return pollUntil([&] { return ask(R"({"id":9,"cmd":"frontmost"})")["frontmost"] == expected; }, 5);
    }

    DesktopOptions options;
    Desktop d;
    std::string entryPath;
    ServedProgram served{d};
};

TEST_F(ServeOnDesktop, PermissionsFollowTheDisplayAndTheAccessibilityBus)
{
    struct Case {
        std::vector<std::string> args, env;
        const char* line;
    } cases[] = {
        {{"--check"}, {}, R"({"accessibility":true,"screen":true})"},
        {{"--check"},
         {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + d.dir + "/no-bus"},
         R"({"accessibility":false,"screen":true})"},
        {{"--check"}, {"DISPLAY=:999"}, R"({"accessibility":true,"screen":false})"},
        {{"--request"}, {}, R"({"accessibility":true,"screen":true})"},
    };
    ASSERT_FALSE(accessibilityEnabled(d));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.env.empty() ? "" : " " + c.env[0]));
        auto [text, status] = runOnce(c.args, c.env);
        EXPECT_EQ(json::parse(text, nullptr, false), json::parse(c.line)) << text;
        EXPECT_EQ(status, 0);
    }
    EXPECT_TRUE(accessibilityEnabled(d)) << "--request switches the accessibility flag on";
}

// An X server that takes no synthesized input would drop every click and key: that reads as the
// missing accessibility consent, at the check and at start-up, never as a session that answers ok.
class ServeWithoutXTest : public ServeOnDesktop {
protected:
    ServeWithoutXTest() { options.serverArgs = {"-extension", "XTEST"}; }
};

TEST_F(ServeWithoutXTest, InputThatCannotBePostedIsMissingAccessibility)
{
    auto [check, checkStatus] = runOnce({"--check"});
    EXPECT_EQ(json::parse(check, nullptr, false), json({{"accessibility", false}, {"screen", true}})) << check;
    EXPECT_EQ(checkStatus, 0);
    auto [start, startStatus] = runOnce({"--serve", FixtureId, "--deadline-ms", "1000"});
    EXPECT_EQ(json::parse(start, nullptr, false), json({{"event", "error"}, {"error", "permission_accessibility"}}))
        << start;
    EXPECT_EQ(startStatus, 1);
}

// An accessibility bus that cannot be reached once serving leaves the elements unreadable, and the
// program answers without them instead of ending.
TEST_F(ServeOnDesktop, AnUnreachableAccessibilityBusAnswersWithoutElements)
{
    serve({"AT_SPI_BUS_ADDRESS=unix:path=" + d.dir + "/no-accessibility-bus"});
    EXPECT_EQ(ask(R"({"id":1,"cmd":"element_at","x":300,"y":300})"),
              json({{"id", 1}, {"ok", true}, {"inside_app", true}, {"owner_is_target", 0}, {"chain", json::array()}}));
    json focused = ask(R"({"id":2,"cmd":"focused"})");
    EXPECT_EQ(focused["ok"], true) << focused;
    EXPECT_EQ(focused["focused"], nullptr) << focused;
    EXPECT_EQ(ask(R"({"id":3,"cmd":"status"})")["ok"], true);
    EXPECT_EQ(served.end(3), 0) << "ended by its input, not by a crash";
}

TEST_F(ServeOnDesktop, AppsListsTheFixtureWithItsDesktopEntry)
{
    pid_t second = launchFixture(d, "second", {"--app-id", "org.krelvo.Second", "--geometry", "150,150,480,360"});
    ASSERT_NE(second, 0) << d.error;
    ASSERT_TRUE(pollUntil(
        [&] {
            json apps = json::parse(runOnce({"--apps"}).out, nullptr, false)["apps"];
            return apps.size() == 2 && apps[0]["active"] != apps[1]["active"];
        },
        5));
    auto [text, status] = runOnce({"--apps"});
    EXPECT_EQ(status, 0);
    json apps = json::parse(text, nullptr, false)["apps"];
    json byPid;
    for (json& app : apps)
        byPid[std::to_string(app["pid"].get<int>())] = app;
    EXPECT_EQ(byPid[std::to_string(d.fixturePid)], json({{"bundle_id", FixtureId},
                                                         {"name", "Krelvo Test Fixture"},
                                                         {"category", "public.app-category.developer-tools"},
                                                         {"pid", d.fixturePid},
                                                         {"active", false}}))
        << text;
    EXPECT_EQ(byPid[std::to_string(second)], json({{"bundle_id", "org.krelvo.Second"},
                                                   {"name", "Krelvo-fixture"},
                                                   {"category", nullptr},
                                                   {"pid", second},
                                                   {"active", true}}))
        << text;
}

TEST_F(ServeOnDesktop, ServeAnnouncesTheTargetAndEndsWithItsInput)
{
    serve();
    EXPECT_EQ(
        served.ready,
        json({{"event", "ready"}, {"pid", d.fixturePid}, {"name", "Krelvo Test Fixture"}, {"bundle_path", entryPath}}));
    EXPECT_EQ(ask(R"({"id":1,"cmd":"status"})"), json({{"id", 1},
                                                       {"ok", true},
                                                       {"stopped", false},
                                                       {"frontmost", true},
                                                       {"watching", false},
                                                       {"paused", false}}));
    EXPECT_EQ(served.end(3), 0);
}

TEST_F(ServeOnDesktop, ServingAnApplicationThatIsNotRunningFails)
{
    auto [text, status] = runOnce({"--serve", "org.krelvo.Missing", "--deadline-ms", "1000"});
    EXPECT_EQ(json::parse(text, nullptr, false), json({{"event", "error"}, {"error", "app_not_running"}}));
    EXPECT_EQ(status, 1);
}

TEST_F(ServeOnDesktop, ActivateBringsTheFixtureBackToTheFront)
{
    pid_t second = launchFixture(d, "second", {"--app-id", "org.krelvo.Second", "--geometry", "150,150,480,360"});
    ASSERT_NE(second, 0) << d.error;
    serve();
    ASSERT_TRUE(frontmostSaysSo(false)) << "the second window is in front";
    EXPECT_EQ(ask(R"({"id":2,"cmd":"status"})")["frontmost"], false);
    EXPECT_EQ(ask(R"({"id":3,"cmd":"activate"})"), json({{"id", 3}, {"ok", true}}));
    EXPECT_TRUE(frontmostSaysSo(true));
    EXPECT_EQ(ask(R"({"id":4,"cmd":"status"})")["frontmost"], true);
}

// The front application is kept between the window manager's announcements, yet the first request
// after another window became active already says so, and so does the first after the fixture's
// window came back: no polling here.
TEST_F(ServeOnDesktop, TheFirstRequestAfterTheActiveWindowChangedSeesIt)
{
    pid_t second = launchFixture(d, "second", {"--app-id", "org.krelvo.Second", "--geometry", "150,150,480,360"});
    ASSERT_NE(second, 0) << d.error;
    auto windowOf = [&](pid_t pid) {
        std::string id = commandOutput("DISPLAY=" + d.display + " xdotool search --onlyvisible --pid " +
                                       std::to_string(pid) + " | head -n 1");
        return id.substr(0, id.find_first_of("\r\n"));
    };
    std::string fixtureWindow = windowOf(d.fixturePid), secondWindow = windowOf(second);
    ASSERT_FALSE(fixtureWindow.empty());
    ASSERT_FALSE(secondWindow.empty());
    serve();
    ASSERT_TRUE(frontmostSaysSo(false));
    for (int round = 0; round < 3; round++) {
        commandOutput("DISPLAY=" + d.display + " xdotool windowactivate --sync " + fixtureWindow);
        EXPECT_EQ(ask(R"({"id":1,"cmd":"frontmost"})")["frontmost"], true) << "round " << round;
        commandOutput("DISPLAY=" + d.display + " xdotool windowactivate --sync " + secondWindow);
        EXPECT_EQ(ask(R"({"id":2,"cmd":"frontmost"})")["frontmost"], false) << "round " << round;
    }
}

TEST_F(ServeOnDesktop, RaisingAnotherWindowStopsAWatchingSession)
{
    serve();
    EXPECT_EQ(ask(R"({"id":1,"cmd":"watch","on":true})"), json({{"id", 1}, {"ok", true}}));
    ASSERT_NE(launchFixture(d, "second", {"--app-id", "org.krelvo.Second"}), 0) << d.error;
    EXPECT_EQ(served.next(5), json({{"event", "stop"}, {"reason", "focus_changed"}}));
    EXPECT_EQ(ask(R"({"id":2,"cmd":"activate"})"), json({{"id", 2}, {"ok", false}, {"error", "stopped"}}));
}

// The fixture stays an unreaped zombie of the desktop until it is stopped: liveness must not
// take a zombie for a running application.
TEST_F(ServeOnDesktop, KillingTheTargetStopsTheSession)
{
    serve();
    ASSERT_EQ(kill(d.fixturePid, SIGKILL), 0);
    EXPECT_EQ(served.next(5), json({{"event", "stop"}, {"reason", "app_quit"}}));
    EXPECT_EQ(kill(d.fixturePid, 0), 0) << "still a zombie";
    EXPECT_EQ(ask(R"({"id":1,"cmd":"status"})")["stopped"], true);
}

// The helper is started through a shell that exits soon after; this test process is a subreaper,
// so it adopts the orphan and getppid() in the helper never becomes 1.
TEST_F(ServeOnDesktop, TheParentGoingEndsTheProgram)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The shell goes only once the helper is ready, so the helper has seen its first parent.
    std::string go = d.dir + "/go";
    std::string script = "exec 3<&0; \"$0\" --serve " + std::string(FixtureId) +
                         " --deadline-ms 60000 <&3 3<&- & echo $!; until [ -e \"$1\" ]; do sleep 0.02; done";
    pid_t shell = launchPiped(d, "shell", {"/bin/sh", "-c", script, Program, go}, served.pipes);
    ASSERT_NE(shell, 0);
    served.out.fd = served.pipes.output;
    pid_t orphan = atoi(served.out.next(5).c_str());
    ASSERT_GT(orphan, 0);
    EXPECT_EQ(served.next(5)["event"], "taps");
    EXPECT_EQ(served.next(5)["event"], "ready");
    std::ofstream{go};
    EXPECT_EQ(waitChildExit(d, shell, 3), 0);
    int status = -1;
    ASSERT_TRUE(pollUntil([&] { return waitpid(orphan, &status, WNOHANG) == orphan; }, 3)) << "the orphan still runs";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ServeOnDesktop, ALostXServerEndsTheProgramQuietly)
{
    serve();
    ASSERT_EQ(d.children.front().name, "xvfb");
    stopChild(d, d.children.front().pid);
    EXPECT_EQ(waitChildExit(d, served.pid, 5), 0);
    std::ifstream log(d.dir + "/helper.log");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "") << "nothing on standard error";
}
