// The real program's command line on a machine without a desktop, and the process parts of the
// Linux platform layer: the end of standard input ends the process even while the main thread
// sleeps, and a parent's death is seen also when a subreaper adopts the orphan.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child-process.h"
#include "platform.h"

static std::string readAll(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

// Runs the program with standard input from /dev/null; waits for it.
static ChildRun runProgram(std::vector<std::string> args)
{
    args.insert(args.begin(), SCREEN_CONTROL_PROGRAM);
    return runChild(args);
}

struct ProgramCase {
    std::vector<std::string> args;
    const char* line;
    int status;
};

void PrintTo(const ProgramCase& row, std::ostream* os)
{
    for (const std::string& a : row.args)
        *os << a << ' ';
}
class ProgramWithoutDesktop : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramWithoutDesktop, AnswersItsCommandLine)
{
    ChildRun f = runProgram(GetParam().args);
    ASSERT_FALSE(f.out.empty());
    EXPECT_EQ(f.out.back(), '\n');
    EXPECT_EQ(nlohmann::json::parse(f.out, nullptr, false), nlohmann::json::parse(GetParam().line));
    EXPECT_EQ(f.err, "");
    EXPECT_EQ(f.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramWithoutDesktop,
                         testing::Values(ProgramCase{{"--check"}, R"({"accessibility":false,"screen":false})", 0},
                                         ProgramCase{{"--request"}, R"({"accessibility":false,"screen":false})", 0},
                                         ProgramCase{{"--apps"}, R"({"apps":[]})", 0},
                                         ProgramCase{{"--serve", "com.example.editor", "--deadline-ms", "60000"},
                                                     R"({"error":"app_not_running","event":"error"})",
                                                     1},
                                         ProgramCase{{"--serve", "com.example.editor", "--deadline-ms", "0"},
                                                     R"({"error":"arguments","event":"error"})",
                                                     1},
                                         ProgramCase{{}, R"({"error":"arguments"})", 1},
                                         ProgramCase{{"--check", "--apps"}, R"({"error":"arguments"})", 1},
                                         ProgramCase{
                                             {"--deadline-ms", "5", "--serve", "x"}, R"({"error":"arguments"})", 1}));

// Waits up to limit seconds for the child; its exit status, or -1 when it is still running.
static int waitFor(pid_t pid, double limit)
{
    for (double start = now(); now() - start < limit; sleepFor(0.01)) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// A child of the test that reads its standard input as the program does, each chunk going to
// handle on the main loop; the test writes that input through *input.
static pid_t startReader(int* input, void (*handle)(std::string_view))
{
    int in[2];
    if (pipe(in) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        startPlatform();
        dup2(in[0], 0);
        close(in[1]);
        startReadingStdin(handle);
        runMainLoop();
        _exit(9);
    }
    close(in[0]);
    *input = in[1];
    return child;
}

static void sleepFiveSeconds(std::string_view) { sleepFor(5.0); }

TEST(LinuxProcessParts, EndOfInputEndsTheProcessWhileAHandlerSleeps)
{
    int input = -1;
    pid_t child = startReader(&input, sleepFiveSeconds);
    ASSERT_GT(child, 0);
    ASSERT_EQ(write(input, "{}\n", 3), 3);
    sleepFor(0.3);  // the handler is asleep now
    double closedAt = now();
    close(input);
    EXPECT_EQ(waitFor(child, 3.0), 0);
    EXPECT_LT(now() - closedAt, 3.0);
}

// Bytes the pipe takes without blocking, written until nothing has gone in for stall seconds.
static size_t fillWithoutBlocking(int fd, double stall)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    static const std::string lines = [] {
        std::string text;
        while (text.size() < 65536)
            text += "{\"id\":1,\"cmd\":\"status\"}\n";
        return text;
    }();
    size_t total = 0;
    for (double last = now(); now() - last < stall && total < (64u << 20);) {
        ssize_t n = write(fd, lines.data(), lines.size());
        if (n > 0) {
            total += static_cast<size_t>(n);
            last = now();
        } else {
            sleepFor(0.01);
        }
    }
    return total;
}

// While a handler holds the main thread, the reader keeps at most about 1 MiB of input waiting;
// the rest stays with the host. Closing input still ends the process at once.
TEST(LinuxProcessParts, InputWaitingForABusyMainThreadIsBounded)
{
    int input = -1;
    pid_t child = startReader(&input, [](std::string_view) { sleepFor(30.0); });
    ASSERT_GT(child, 0);
    size_t taken = fillWithoutBlocking(input, 0.5);
    EXPECT_GE(taken, 1u << 20);
    EXPECT_LT(taken, 2u << 20) << "the reader queued input without bound";
    double closedAt = now();
    close(input);
    EXPECT_EQ(waitFor(child, 3.0), 0);
    EXPECT_LT(now() - closedAt, 3.0);
}

TEST(LinuxProcessParts, TheTimerAndQueuedWorkRunOnTheMainLoop)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        startPlatform();
        static int ticks = 0;
        dup2(out[1], 1);
        startRepeatingTimer(0.02, [] {
            if (++ticks == 5)
                std::thread([] {
                    runOnMainThread([] {
                        writeOutputLine("queued");
                        endProcess(0);
                    });
                }).detach();
        });
        runMainLoop();
        _exit(9);
    }
    close(out[1]);
    EXPECT_EQ(waitFor(child, 3.0), 0);
    EXPECT_EQ(readAll(out[0]), "queued\n");
    close(out[0]);
}

// The test process becomes a subreaper: when the probe's parent dies the probe is adopted by the
// test, not by init, so getppid() never becomes 1.
TEST(LinuxProcessParts, ParentDeathIsSeenUnderASubreaper)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        pid_t probe = fork();
        if (probe == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(PARENT_PROBE, PARENT_PROBE, nullptr);
            _exit(127);
        }
        sleepFor(0.3);
        _exit(0);
    }
    close(out[1]);
    EXPECT_EQ(waitFor(middle, 3.0), 0);
    std::string report = readAll(out[0]);
    close(out[0]);
    EXPECT_EQ(report, std::to_string(middle) + "\ngone " + std::to_string(getpid()) + "\n");
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}
