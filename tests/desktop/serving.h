// A program of ours on the test desktop as the end-to-end tests drive it: run once to its end, or
// the screen-control program serving one application, spoken to in request lines.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop.h"

// The program's output lines as JSON (a line that is no JSON, or none, reads as discarded).
struct JsonLines : LineReader {
    nlohmann::json nextJson(double timeout = 15);
};

// Runs a program on the desktop with its input closed until it ends by itself (its standard error
// in the state folder's NAME.log), for timeout seconds at most: what it wrote, and its exit status
// (-1 when it still ran after the time-out).
struct DesktopRun {
    std::string out;
    int status = -1;
};
DesktopRun runToEnd(Desktop& d, const std::string& name, const std::vector<std::string>& argv,
                    const std::vector<std::string>& extraEnv = {}, double timeout = 10);

// The screen-control program serving one application on the desktop.
class ServedProgram {
public:
    explicit ServedProgram(Desktop& d) : d_(d) {}
    ~ServedProgram() { closePipes(); }
    ServedProgram(const ServedProgram&) = delete;
    ServedProgram& operator=(const ServedProgram&) = delete;

    // Starts `program --serve target --deadline-ms deadlineMs` and reads its two start-up lines
    // into taps and ready. False when it did not start or the second line is no ready event.
    bool start(const std::string& program, const std::string& target, long deadlineMs,
               const std::vector<std::string>& extraEnv = {});
    // Writes one request line.
    void send(const nlohmann::json& request);
    void sendLine(const std::string& line);
    // Sends the request with the next id and reads the answer; the id is checked, then taken off
    // so that callers compare the rest.
    nlohmann::json ask(nlohmann::json request, double timeout = 15);
    // Sends the line as it stands and reads the next output line.
    nlohmann::json askLine(const std::string& line, double timeout = 15);
    nlohmann::json next(double timeout = 15) { return out.nextJson(timeout); }
    // Closes its input, which ends it; its exit status (-1 when it ran past the time-out).
    int end(double timeout = 10);
    void closePipes();

    pid_t pid = 0;
    DesktopPipes pipes;
    JsonLines out;
    nlohmann::json taps, ready;

private:
    Desktop& d_;
    int lastId_ = 0;
};

// The screen-control program serving under a shell that stays its parent and reports its exit
// status, for tests that end it every way it can end: its input closed, a signal, the parent gone
// (the test process must be a subreaper to collect it then).
// The ways a host ends a session: closing the program's input, SIGTERM, or going away itself.
enum class Ending { CloseInput, Terminate, KillParent };

class ServedUnderShell {
public:
    explicit ServedUnderShell(Desktop& d) : d_(d) {}
    ~ServedUnderShell();
    ServedUnderShell(const ServedUnderShell&) = delete;
    ServedUnderShell& operator=(const ServedUnderShell&) = delete;

    // Starts it and reads its start-up lines; the program's pid, 0 when it did not get ready.
    pid_t start(const std::string& program, const std::string& target);
    void send(const nlohmann::json& request);
    void closeInput();
    // "status N" as the shell reports it ("status 143" for SIGTERM); once the shell is gone
    // (adopted), as waitpid tells; "still running" after five seconds.
    std::string howItEnded(pid_t helper, bool adopted);
    // Ends the program that way (KillParent kills the shell) and says how it ended, as above.
    std::string end(pid_t helper, Ending ending);

    pid_t shell = 0;
    DesktopPipes pipes;
    JsonLines out;

private:
    Desktop& d_;
};

// Ends a program that serves the fixture every way a host can, each time mid-drag from x,y (the
// fixture's swatch: no widget there), and expects the fixture's last button line to be a release:
// the program lets go of the button it holds however it ends. start starts the program (the
// caller may answer what it asks meanwhile) and answers its pid, 0 when it did not get ready.
// The test process must be a subreaper.
void expectEveryEndingLetsGoOfTheButton(Desktop& d, int x, int y, const std::function<pid_t(ServedUnderShell&)>& start);
