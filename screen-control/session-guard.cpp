// The session guard: the session state every part shares, the two listen-only input taps, the
// 0.1-second tick that watches the person, the target and the deadline, the one-way stop, and
// guardInput, the gate in front of every synthesized input.
#include <cmath>

#include "screen-control.h"

static Session S;

const Session& session() { return S; }

// Mouse buttons, moves, drags, wheel and other-button presses; other-button release and drag are
// not watched.
static constexpr uint64_t MouseMask = eventBit(LeftMouseDown) | eventBit(LeftMouseUp) | eventBit(RightMouseDown) |
                                      eventBit(RightMouseUp) | eventBit(MouseMoved) | eventBit(LeftMouseDragged) |
                                      eventBit(RightMouseDragged) | eventBit(ScrollWheel) | eventBit(OtherMouseDown);
// Key presses and modifier changes; key releases are not watched.
static constexpr uint64_t KeyMask = eventBit(KeyDown) | eventBit(FlagsChanged);
static_assert(MouseMask == 0x24000FE && KeyMask == 0x1400);

static constexpr double PointerSlack = 3.0;       // points the pointer may drift from where we put it
static constexpr double OwnPointerSettle = 0.25;  // s after our last pointer event
static constexpr double KeyAfterWatch = 0.2;      // s after the watch was armed before keys count
static constexpr double OwnKeyNearness = 0.5;     // s around our own last key event

void resetSession() { S = Session{}; }

void startSession(std::string targetBundle, pid_t targetPid, pid_t ulmoraPid, double deadline)
{
    S.targetBundle = std::move(targetBundle);
    S.targetPid = targetPid;
    S.ulmoraPid = ulmoraPid;
    S.deadline = deadline;
}

void setWatching(bool on)
{
    S.watching = on;
    S.paused = false;
}

void setPaused(bool on) { S.paused = on; }

void rearmWatch(double grace)
{
    double t = now();
    S.watchStart = t;
    S.grace = t + grace;
    S.expected = pointerLocation();
    S.expectedSet = true;
}

void graceFor(double seconds) { S.grace = now() + seconds; }

void noteOwnPointerMove(Point at)
{
    S.expected = at;
    S.expectedSet = true;
    S.lastOwnMouse = now();
}

void noteOwnPointerEvent(double at) { S.lastOwnMouse = at; }

void noteOwnPointerEvent() { noteOwnPointerEvent(now()); }

void noteOwnKey(double at) { S.lastOwnKey = at; }

void noteOwnKey() { noteOwnKey(now()); }

void stopSession(std::string_view reason)
{
    if (S.stopped)
        return;
    S.stopped = true;
    S.watching = false;
    emit({{"event", "stop"}, {"reason", reason}});
}

static void tapCallback(uint32_t type, int64_t userData)
{
    if (type == TapDisabledByTimeout || type == TapDisabledByUserInput) {
        if (S.mouseTap)
            enableTap(S.mouseTap);
        if (S.keyTap)
            enableTap(S.keyTap);
        return;
    }
    if (userData != OwnEventTag && S.watching && !S.paused && !S.stopped)
        stopSession("user_input");
}

void installTaps()
{
    S.mouseTap = createListenTap(MouseMask, tapCallback);
    S.keyTap = createListenTap(KeyMask, tapCallback);
    if (S.mouseTap)
        enableTap(S.mouseTap);
    if (S.keyTap)
        enableTap(S.keyTap);
    emit({{"event", "taps"}, {"mouse", S.mouseTap ? 1 : 0}, {"keys", S.keyTap ? 1 : 0}});
}

static bool deadlinePassed() { return S.deadline && secondsUntil(*S.deadline) <= 0; }

static bool inGrace() { return S.grace && secondsUntil(*S.grace) > 0; }

bool targetInFront() { return frontmostPid() == S.targetPid; }

// Without a mouse tap: has the pointer left where our own last move put it?
static bool pointerMovedByPerson(double t)
{
    if (S.mouseTap || !S.expectedSet || !(t - S.lastOwnMouse > OwnPointerSettle))
        return false;
    Point p = pointerLocation();
    return std::abs(p.x - S.expected.x) > PointerSlack || std::abs(p.y - S.expected.y) > PointerSlack;
}

// Without a key tap: was a key pressed after watching began, away from our own key events?
static bool keyPressedByPerson(double t)
{
    if (S.keyTap || !S.watchStart)
        return false;
    double sinceKey = secondsSinceHardwareKeyDown();
    double sinceWatch = t - *S.watchStart;
    return sinceKey < sinceWatch - KeyAfterWatch && std::abs((t - sinceKey) - S.lastOwnKey) > OwnKeyNearness;
}

void sessionTick()
{
    if (parentPid() == 1)
        endProcess(0);
    if (S.stopped)
        return;
    if (deadlinePassed())
        return stopSession("expired");
    if (!appRunning(S.targetPid))
        return stopSession("app_quit");
    if (!S.watching || S.paused || inGrace())
        return;
    if (!targetInFront())
        return stopSession("focus_changed");
    double t = now();
    if (pointerMovedByPerson(t) || keyPressedByPerson(t))
        stopSession("user_input");
}

std::optional<std::string_view> guardInput()
{
    if (S.stopped)
        return "stopped";
    if (S.paused)
        return "paused";
    if (!targetInFront())
        return "not_frontmost";
    if (deadlinePassed()) {
        stopSession("expired");
        return "stopped";
    }
    return std::nullopt;
}

double secondsUntil(double timePoint) { return timePoint - now(); }
