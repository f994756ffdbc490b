// The session guard: the session state every part shares, the two listen-only input taps, the
// 0.1-second tick that watches the person, the target and the deadline, the one-way stop, and
// guardInput, the gate in front of every synthesized input.
#include <cmath>

#include "screen-control.h"

std::string TargetBundle;               // start-up
pid_t TargetPID;                        // start-up; never changes afterwards
pid_t UlmoraPID;                        // start-up
std::optional<double> Deadline;         // start-up
std::optional<double> WatchStart;       // rearmWatch
std::optional<double> Grace;            // rearmWatch, activate
Tap MouseTap;                           // installTaps
Tap KeyTap;                             // installTaps
bool Watching;                          // watch; stopSession
bool Paused;                            // pause, watch
bool Stopped;                           // stopSession; never reset while serving
Point Expected;                         // rearmWatch, pointer actions
bool ExpectedSet;                       // rearmWatch, pointer actions
double LastOwnMouse;                    // pointer actions
double LastOwnKey;                      // keyboard actions

// Mouse buttons, moves, drags, wheel and other-button presses; other-button release and drag are
// not watched.
static constexpr uint64_t MouseMask = eventBit(LeftMouseDown) | eventBit(LeftMouseUp) |
    eventBit(RightMouseDown) | eventBit(RightMouseUp) | eventBit(MouseMoved) |
    eventBit(LeftMouseDragged) | eventBit(RightMouseDragged) | eventBit(ScrollWheel) |
    eventBit(OtherMouseDown);
// Key presses and modifier changes; key releases are not watched.
static constexpr uint64_t KeyMask = eventBit(KeyDown) | eventBit(FlagsChanged);
static_assert(MouseMask == 0x24000FE && KeyMask == 0x1400);

static constexpr double PointerSlack = 3.0;        // points the pointer may drift from Expected
static constexpr double OwnPointerSettle = 0.25;   // s after our last pointer event
static constexpr double KeyAfterWatch = 0.2;       // s after WatchStart before keys count
static constexpr double OwnKeyNearness = 0.5;      // s around our own last key event

void resetSession()
{
    TargetBundle.clear();
    TargetPID = UlmoraPID = 0;
    Deadline = WatchStart = Grace = std::nullopt;
    MouseTap = KeyTap = 0;
    Watching = Paused = Stopped = ExpectedSet = false;
    Expected = Point{};
    LastOwnMouse = LastOwnKey = 0;
}

void stopSession(std::string_view reason)
{
    if (Stopped)
        return;
    Stopped = true;
    Watching = false;
    emit({{"event", "stop"}, {"reason", reason}});
}

static void tapCallback(uint32_t type, int64_t userData)
{
    if (type == TapDisabledByTimeout || type == TapDisabledByUserInput) {
        if (MouseTap)
            enableTap(MouseTap);
        if (KeyTap)
            enableTap(KeyTap);
        return;
    }
    if (userData != OwnEventTag && Watching && !Paused && !Stopped)
        stopSession("user_input");
}

void installTaps()
{
    MouseTap = createListenTap(MouseMask, tapCallback);
    KeyTap = createListenTap(KeyMask, tapCallback);
    if (MouseTap)
        enableTap(MouseTap);
    if (KeyTap)
        enableTap(KeyTap);
    emit({{"event", "taps"}, {"mouse", MouseTap ? 1 : 0}, {"keys", KeyTap ? 1 : 0}});
}

static bool deadlinePassed() { return Deadline && secondsUntil(*Deadline) <= 0; }

static bool inGrace() { return Grace && secondsUntil(*Grace) > 0; }

bool targetInFront() { return frontmostPid() == TargetPID; }

// Without a mouse tap: has the pointer left where our own last move put it?
static bool pointerMovedByPerson(double t)
{
    if (MouseTap || !ExpectedSet || !(t - LastOwnMouse > OwnPointerSettle))
        return false;
    Point p = pointerLocation();
    return std::abs(p.x - Expected.x) > PointerSlack || std::abs(p.y - Expected.y) > PointerSlack;
}

// Without a key tap: was a key pressed after watching began, away from our own key events?
static bool keyPressedByPerson(double t)
{
    if (KeyTap || !WatchStart)
        return false;
    double sinceKey = secondsSinceHardwareKeyDown();
    double sinceWatch = t - *WatchStart;
    return sinceKey < sinceWatch - KeyAfterWatch &&
           std::abs((t - sinceKey) - LastOwnKey) > OwnKeyNearness;
}

void sessionTick()
{
    if (parentPid() == 1)
        endProcess(0);
    if (Stopped)
        return;
    if (deadlinePassed())
        return stopSession("expired");
    if (!appRunning(TargetPID))
        return stopSession("app_quit");
    if (!Watching || Paused || inGrace())
        return;
    if (!targetInFront())
        return stopSession("focus_changed");
    double t = now();
    if (pointerMovedByPerson(t) || keyPressedByPerson(t))
        stopSession("user_input");
}

std::optional<std::string_view> guardInput()
{
    if (Stopped)
        return "stopped";
    if (Paused)
        return "paused";
    if (!targetInFront())
        return "not_frontmost";
    if (deadlinePassed()) {
        stopSession("expired");
        return "stopped";
    }
    return std::nullopt;
}

double secondsUntil(double timePoint)
{
    return timePoint - now();
}
