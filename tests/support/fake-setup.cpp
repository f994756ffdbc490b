// The setup helper's fake platform: virtual clock, timeline, permissions, output and exit.
// A run's waits advance the clock and let the timeline's due events happen, as a run loop
// would deliver the browser's reactions.
#include "fake-setup.h"

#include "platform.h"
#include "setup.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

// The clock moves through advance, which runs the due timeline events in time order; runLoopWait
// and the trust query both wait that way. Lines passed to writeLine collect in Fake.lines and can
// set off a stage hook. exitProcess unwinds the run with an exception, which runSetup turns into a
// RunResult.
FakeSetupState Fake;

// Rounding to whole microseconds keeps repeated waits exact: ten waits of 0.1 s add 10 * 100000,
// exactly one second.
static long long micros(double seconds) { return std::llround(seconds * 1e6); }

void resetFake() { Fake = FakeSetupState{}; }

double fakeNow() { return static_cast<double>(Fake.clockMicros) / 1e6; }

void after(double seconds, std::function<void()> run)
{
    Fake.timeline.push_back({Fake.clockMicros + micros(seconds), std::move(run)});
}

static bool runNextDue(long long until)
{
    // min_element returns the first of equal moments, so events due together run in the order they
    // were scheduled.
    auto due = std::min_element(Fake.timeline.begin(), Fake.timeline.end(),
                                [](const TimedEvent& a, const TimedEvent& b) { return a.atMicros < b.atMicros; });
    if (due == Fake.timeline.end() || due->atMicros > until)
        return false;
    // The event leaves the list before it runs, because its callback may call after, and a growing
    // vector would invalidate due.
    TimedEvent event = std::move(*due);
    Fake.timeline.erase(due);
    Fake.clockMicros = std::max(Fake.clockMicros, event.atMicros);
    event.run();
    return true;
}

void advance(double seconds)
{
    long long until = Fake.clockMicros + micros(seconds);
    while (runNextDue(until)) {
    }
    Fake.clockMicros = until;
}

void logEvent(const std::string& entry) { Fake.log.push_back(entry); }

RunResult runSetup(const std::vector<std::string>& args)
{
    resetRunState();
    // Only the lines start afresh; the clock, timeline and log carry on from an earlier run until
    // resetFake.
    Fake.lines.clear();
    try {
        setupMain(args);
    } catch (const FakeExit& exit) {
        return {exit.status, Fake.lines};
    }
    return {-1, Fake.lines};  // setupMain never returns
}

bool accessibilityTrusted()
{
    Fake.trustQueries++;
    advance(Fake.trustQuerySeconds);
    return Fake.trusted;
}

bool accessibilityTrustedPrompting(bool prompt)
{
    if (prompt && !Fake.trusted)
        Fake.promptShown = true;
    return accessibilityTrusted();
}

bool inputPostingAllowed() { return Fake.inputAllowed; }

double now() { return fakeNow(); }

void runLoopWait(double seconds)
{
    Fake.ticks++;
    logEvent("tick");
    advance(seconds);
}

pid_t frontmostPid() { return Fake.frontmost; }

static void runStageHook(std::string_view line)
{
    // With exceptions off, text that is not JSON parses to a discarded value, which is no object
    // and so sets off no hook.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("step"))
        return;
    auto hook = Fake.onStage.find(parsed["step"].get<std::string>());
    if (hook != Fake.onStage.end())
        hook->second();
}

void writeLine(std::string_view line)
{
    Fake.lines.emplace_back(line);
    runStageHook(line);
}

void exitProcess(int status) { throw FakeExit{status}; }
