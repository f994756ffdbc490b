// The setup helper's fake platform: a virtual clock that only the run loop's waits advance,
// a timeline of things that happen at given moments, the permission switches, the output
// lines and the exit status. The simulated browser (sim-browser.h) answers the rest.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct FakeExit {  // thrown by exitProcess so a test can read the status
    int status;
};

struct TimedEvent {
    long long atMicros;
    std::function<void()> run;
};

struct FakeSetupState {
    long long clockMicros = 1'000'000'000;  // virtual time; starts far from zero
    bool trusted = true;
    double trustQuerySeconds = 0;  // how long the permission query takes
    bool inputAllowed = true;
    bool promptShown = false;
    int trustQueries = 0;
    pid_t frontmost = 0;
    int ticks = 0;
    std::vector<TimedEvent> timeline;
    std::vector<std::string> lines;                        // output lines as written
    std::vector<std::string> log;                          // ticks, key strokes, text chunks, presses, launches
    std::map<std::string, std::function<void()>> onStage;  // run when that stage line is written
};

extern FakeSetupState Fake;

void resetFake();
double fakeNow();
void after(double seconds, std::function<void()> run);  // schedules on the timeline
void advance(double seconds);                           // moves the clock, running the timeline
void logEvent(const std::string& entry);

struct RunResult {
    int status;
    std::vector<std::string> lines;
};

RunResult runSetup(const std::vector<std::string>& args);
