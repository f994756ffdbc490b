// What the parts of the screen-control helper share: the session state, the output routines,
// the session guard and the command handlers each part provides to the command table.
// Everything here runs on the main thread except emit, which may be called from anywhere.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform.h"

using json = nlohmann::json;

// Written into the user-data field of every synthesized event; observed events carrying it are ours.
constexpr int64_t OwnEventTag = int64_t{OWN_EVENT_TAG};

// ---- Session state (owned by session-guard.cpp) ----

// What the session is: set at start-up, changed only through the guard's verbs below, read by
// every part through session().
struct Session {
    std::string targetBundle;          // start-up
    pid_t targetPid = 0;               // start-up; never changes afterwards
    pid_t ulmoraPid = 0;               // start-up: the parent, whose windows are looked through
    std::optional<double> deadline;    // start-up
    std::optional<double> watchStart;  // rearmWatch
    std::optional<double> grace;       // rearmWatch, graceFor
    Tap mouseTap = 0;                  // installTaps
    Tap keyTap = 0;                    // installTaps
    bool watching = false;             // setWatching; stopSession (false)
    bool paused = false;               // setPaused, setWatching
    bool stopped = false;              // stopSession; never reset while serving
    Point expected;                    // where our own last pointer move put the pointer
    bool expectedSet = false;          // rearmWatch, noteOwnPointerMove
    double lastOwnMouse = 0;           // noteOwnPointerMove, noteOwnPointerEvent
    double lastOwnKey = 0;             // noteOwnKey
};

// The session as it stands.
const Session& session();

// ---- Output (output.cpp) ----

// One member of a flat reply or event line: our own key (plain ASCII) and any value.
struct Field {
    std::string_view key;
    json value;
};
using Fields = std::initializer_list<Field>;

// Writes one compact JSON line and flushes, under a process-wide lock; bytes of a text that are
// not UTF-8 are written as U+FFFD.
void emit(const json& object);
// The same for a flat object given as members: {{"event", "stop"}, {"reason", reason}}.
void emit(Fields fields);
// Emits the object with "id" added when the request had one: id points at the request's "id"
// value (JSON null included, echoed as null), or is a null pointer when it had none.
void reply(const json* id, json object);
// The same for a flat reply given as members; cheaper, as no object is built.
void reply(const json* id, Fields fields);
// The same plus one text member whose characters need no escaping (Base64), appended as it
// stands: a large text is neither copied into a JSON value nor scanned by the serialiser.
void replyWithPlainText(const json* id, Fields fields, std::string_view key, std::string_view text);
// Emits {"ok": false, "error": code} with the "id" rule.
void fail(const json* id, std::string_view code);

// ---- Command channel (command-channel.cpp) ----

// Empties Pending and starts reading standard input into handleChunk.
void readStdin();
// Appends one chunk of input and answers every complete line in it.
void handleChunk(std::string_view chunk);
// The commands the dispatcher runs only while guardInput lets input through, in table order.
std::vector<std::string_view> commandsNeedingInput();

// ---- Session guard (session-guard.cpp) ----

// Resets the session state to its start-up values.
void resetSession();
// The session's target, its host and its deadline (a time point), once start-up's checks passed.
void startSession(std::string targetBundle, pid_t targetPid, pid_t ulmoraPid, double deadline);
// Starts both listen-only taps and prints the taps event.
void installTaps();
// Body of the 0.1-second timer.
void sessionTick();
// Stops the session once and prints the stop event; later reasons are dropped.
void stopSession(std::string_view reason);
// Watching on or off; either way the session is no longer paused.
void setWatching(bool on);
void setPaused(bool on);
// A fresh starting point for the guard: key presses, pointer drift and focus count from now, and
// nothing stops the session for the next grace seconds.
void rearmWatch(double grace);
// Nothing stops the session for the next seconds (the target is being brought to the front).
void graceFor(double seconds);
// Our own pointer events, so that the guard without a mouse tap does not take them for the
// person's: a move that put the pointer at a point, or another event (a press, a release, a
// wheel turn) where the pointer already is. The time is now unless given.
void noteOwnPointerMove(Point at);
void noteOwnPointerEvent(double at);
void noteOwnPointerEvent();
// Our own key event, likewise for the guard without a key tap.
void noteOwnKey(double at);
void noteOwnKey();
// Is the target the frontmost application?
bool targetInFront();
// Whether synthesized input may proceed: none, or the error code to reply with.
std::optional<std::string_view> guardInput();
// Seconds from now until a time point; negative once it has passed.
double secondsUntil(double timePoint);

// ---- Shared readers (inspection.cpp unless named) ----

// A point from two members of a request: both present, JSON numbers and finite.
bool validPoint(const json& request, const char* xKey, const char* yKey, Point& at);
// Does the visible window under this point belong to the target? The host's windows and nearly
// transparent ones are looked through; false without a window list.
bool pointInTarget(Point p);
// The half-open containment rule: left and top edges inside, right and bottom edges outside.
bool rectContains(const Rect& r, Point p);
// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isNewline(char32_t c);
// One trimmed line of at most limit UTF-16 code units (UTF-8 in and out).
std::string clip(std::string_view text, size_t limit);
// What a person reads on an element, its parts joined by " · "; may be empty.
std::string labelOf(const Element& element);
// The element record: "role", "subrole", "label", "secure".
json describe(const Element& element);

// A decimal integer at the start of a text: leading white space, one sign, then digits up to the
// first other character (no digits read as 0). The magnitude stops growing at limit, so that a
// long run of digits cannot overflow; end is the index just past the digits (leading-integer.cpp).
struct LeadingInteger {
    bool negative = false;
    uint64_t magnitude = 0;
    size_t end = 0;
};
LeadingInteger readLeadingInteger(std::string_view text, uint64_t limit);

// The integer reading of an optional member: numbers truncated toward zero, booleans 1 and 0, a
// string's leading decimal integer; saturated to 32 bits; anything else 0 (pointer.cpp).
int32_t integerField(const json& request, const char* key);
// The event flags named by the request's "mods" list; 0 without one (pointer.cpp).
uint64_t flagsFrom(const json& request);

// ---- Command handlers of the other parts: (id or null, the whole request) ----
// The dispatcher has checked the command's precondition (see the command table) before the call.

void doCapture(const json* id, const json& request);    // capture.cpp
void doElementAt(const json* id, const json& request);  // inspection.cpp
json focusedInfo();                                     // inspection.cpp: the focus record
json focusedWindowTitle();                              // inspection.cpp: its "window_title"
void doClick(const json* id, const json& request);      // pointer.cpp
void doDrag(const json* id, const json& request);
void doMove(const json* id, const json& request);
void doScroll(const json* id, const json& request);
void doType(const json* id, const json& request);  // keyboard.cpp
void doKey(const json* id, const json& request);

// ---- Entry (entry.cpp) ----

// The whole program: chooses the form from the arguments; returns the exit status of a form that
// ends, or serves until the process ends.
int screenControlMain(int argc, const char* const* argv);
