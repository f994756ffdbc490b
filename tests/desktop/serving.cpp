// A program of ours on the test desktop, run to its end or serving (see serving.h).
#include "serving.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include <gtest/gtest.h>

using json = nlohmann::json;

json JsonLines::nextJson(double timeout) { return json::parse(next(timeout), nullptr, false); }

DesktopRun runToEnd(Desktop& d, const std::string& name, const std::vector<std::string>& argv,
                    const std::vector<std::string>& extraEnv, double timeout)
{
    DesktopPipes io;
    pid_t pid = launchPiped(d, name, argv, io, extraEnv);
    EXPECT_NE(pid, 0) << name << " did not start";
    close(io.input);
    DesktopRun run;
    // Its output is read until it ends or the time-out passes, so a program that hangs (or leaves
    // something behind that holds its output open) fails the test instead of blocking it.
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    char chunk[4096];
    for (pollfd ready{io.output, POLLIN, 0};;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        int got = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count()) + 1) : 0;
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        ssize_t n = read(io.output, chunk, sizeof chunk);
        if (n <= 0)
            break;
        run.out.append(chunk, size_t(n));
    }
    close(io.output);
    auto left = std::chrono::duration<double>(limit - std::chrono::steady_clock::now()).count();
    run.status = pid ? waitChildExit(d, pid, std::max(left, 0.1)) : -1;
    return run;
}

bool ServedProgram::start(const std::string& program, const std::string& target, long deadlineMs,
                          const std::vector<std::string>& extraEnv)
{
    pid = launchPiped(d_, "helper", {program, "--serve", target, "--deadline-ms", std::to_string(deadlineMs)}, pipes,
                      extraEnv);
    if (!pid)
        return false;
    out.fd = pipes.output;
    taps = out.nextJson();
    ready = out.nextJson();
    return ready.is_object() && ready["event"] == "ready";
}

void ServedProgram::sendLine(const std::string& line)
{
    std::string whole = line + "\n";
    EXPECT_EQ(write(pipes.input, whole.data(), whole.size()), ssize_t(whole.size()));
}

void ServedProgram::send(const json& request) { sendLine(request.dump()); }

json ServedProgram::ask(json request, double timeout)
{
    request["id"] = ++lastId_;
    send(request);
    json answer = out.nextJson(timeout);
    EXPECT_EQ(answer["id"], lastId_) << answer;
    if (answer.is_object())
        answer.erase("id");
    return answer;
}

json ServedProgram::askLine(const std::string& line, double timeout)
{
    sendLine(line);
    return out.nextJson(timeout);
}

void ServedProgram::closePipes()
{
    for (int* fd : {&pipes.input, &pipes.output})
        if (*fd >= 0)
            close(std::exchange(*fd, -1));
}

int ServedProgram::end(double timeout)
{
    closePipes();
    return waitChildExit(d_, pid, timeout);
}

ServedUnderShell::~ServedUnderShell()
{
    for (int* fd : {&pipes.input, &pipes.output})
        if (*fd >= 0)
            close(std::exchange(*fd, -1));
    if (shell)
        stopChild(d_, shell);
}

pid_t ServedUnderShell::start(const std::string& program, const std::string& target)
{
    std::string script =
        "exec 3<&0; \"$0\" --serve " + target + " --deadline-ms 60000 <&3 3<&- & echo $!; wait $!; echo \"status $?\"";
    shell = launchPiped(d_, "shell", {"/bin/sh", "-c", script, program}, pipes);
    out.fd = pipes.output;
    pid_t helper = atoi(out.next(10).c_str());
    bool taps = out.nextJson(15)["event"] == "taps";
    bool ready = out.nextJson(15)["event"] == "ready";
    return taps && ready ? helper : 0;
}

void ServedUnderShell::send(const json& request)
{
    std::string line = request.dump() + "\n";
    EXPECT_EQ(write(pipes.input, line.data(), line.size()), ssize_t(line.size()));
}

void ServedUnderShell::closeInput() { close(std::exchange(pipes.input, -1)); }

std::string ServedUnderShell::end(pid_t helper, Ending ending)
{
    if (ending == Ending::CloseInput)
        closeInput();
    else if (ending == Ending::Terminate)
        kill(helper, SIGTERM);
    else
        kill(shell, SIGKILL);
    return howItEnded(helper, ending == Ending::KillParent);
}

std::string ServedUnderShell::howItEnded(pid_t helper, bool adopted)
{
    if (adopted) {
        int status = -1;
        if (!pollUntil([&] { return waitpid(helper, &status, WNOHANG) == helper; }, 5))
            return "still running";
        return WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status)) : "signal";
    }
    for (std::string line; !(line = out.next(5)).empty();)
        if (line.rfind("status ", 0) == 0)
            return line;
    return "still running";
}

void expectEveryEndingLetsGoOfTheButton(Desktop& d, int x, int y, const std::function<pid_t(ServedUnderShell&)>& start)
{
    json drag = {{"id", 1}, {"cmd", "drag"}, {"x0", x}, {"y0", y}, {"x1", x + 200}, {"y1", y}};
    auto buttonLines = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : readLines(d.fixtureLog))
            if (line.rfind("press 1", 0) == 0 || line.rfind("release 1", 0) == 0)
                lines.push_back(line);
        return lines;
    };
    struct Row {
        const char* name;
        Ending ending;
        const char* status;
    };
    for (const Row& row :
         {Row{"end of input", Ending::CloseInput, "status 0"}, Row{"SIGTERM", Ending::Terminate, "status 143"},
          Row{"parent killed", Ending::KillParent, "status 0"}}) {
        SCOPED_TRACE(row.name);
        size_t before = buttonLines().size();
        ServedUnderShell served(d);
        pid_t helper = start(served);
        ASSERT_GT(helper, 0);
        served.send(drag);
        ASSERT_TRUE(pollUntil([&] { return buttonLines().size() > before; }, 10)) << "the drag never pressed";
        EXPECT_EQ(served.end(helper, row.ending), row.status);
        std::string last;
        EXPECT_TRUE(pollUntil([&] { return (last = buttonLines().back()).rfind("release 1", 0) == 0; }, 10))
            << "the button stayed pressed: " << last;
    }
}
