// The fake desktop of the screen-control helper's tests: an in-memory world behind platform.h with
// a virtual clock, a scripted timeline, and a record of everything the helper said and did.
//
// How a scenario is written — the world, the timeline, the expected lines:
//
//   FakeScreen& w = freshScreen();                     // the world
//   w.apps = {app(500, "com.example.editor", "Editor")};
//   w.frontmost = 500;
//   w.at(0.2, send(R"({"id":1,"cmd":"watch","on":true})" "\n"));   // the timeline, seconds
//   w.at(1.0, personMovesMouse({40, 40}));                           // after start-up
//   FakeRun run = serve(w, "com.example.editor", 2.0);               // run the real main loop
//   EXPECT_THAT(run.objects(), ElementsAre(J(R"({"event":"taps","mouse":1,"keys":1})"), ...));
//   EXPECT_EQ(run.status, std::nullopt);                             // still running at 2.0 s
//
// Time: start-up happens at w.start; at(t) counts from there. The 0.1-second timer fires at
// start + k * 0.1 (atTick(k, …) runs just before the k-th firing). At one instant the timeline's
// happenings run first, then queued main-thread work (stdin chunks, observed events, capture
// completions) in order, then the tick. sleepFor advances the clock; happenings that fall inside a
// sleep change the world at their moment, but what they hand to the main thread waits until the
// sleeping handler returns — as on a real machine. endOfInput() ends the process at its moment even
// inside a sleep (the fake unwinds the helper with an exception caught by the runner).
//
// Recording: w.output holds every line written with its time; w.log every posted event, wait,
// input-source switch, activation and capture request in order (stepText renders one step as
// "mouse 5 10,20 b0 c0 f- own", "wait 0.03", … for readable expectations). afterSteps(n, …) changes
// the world between two steps, right after the n-th entry is logged.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform.h"

struct FakeScreen;
using Happening = std::function<void(FakeScreen&)>;

struct AxNode {
    pid_t pid = 0;
    std::map<std::string, AxValue, std::less<>> attributes;
    bool unresponsive = false;    // every request times out (costs the time-out)
    double messagingTimeout = 0;  // set on this element; 0: the process-wide one
};

struct Step {
    enum Kind { Mouse, Scroll, Key, Wait, SelectSource, EndTyping, Activate, CaptureContent, CapturePixels, Timeout };
    Kind kind = Wait;
    double at = 0;  // seconds after start-up
    MouseEvent mouse;
    ScrollEvent scroll;
    KeyEvent key;
    double seconds = 0;      // Wait, Timeout
    InputSource source = 0;  // SelectSource
    pid_t pid = 0;           // Activate
    CaptureJob job;          // CapturePixels
};

struct OutputLine {
    double at = 0;  // seconds after start-up
    std::string text;
};

struct FakeDisplay {
    DisplayId id = 1;
    Rect bounds{0, 0, 1920, 1080};
    std::optional<double> scale = 1.0;  // none: no screen matches the display
};

struct FakeSource {
    InputSource id = 0;
    SourceKind kind = SourceKind::KeyboardLayout;
};

// How an asynchronous capture step ends.
struct CaptureOutcome {
    enum Kind { Deliver, Fail, Never };
    Kind kind = Deliver;
    double delay = 0.05;  // seconds until done runs on the main thread
};

struct FakeTap {
    uint64_t mask = 0;
    TapCallback onEvent = nullptr;
    bool enabled = false;
};

struct FakeScreen {
    // ---- processes and applications ----
    std::vector<RunningApp> apps;         // running, in the system's order ("active" is derived)
    pid_t frontmost = 0;                  // 0: no application in front
    pid_t parent = 4000;                  // parentPid(); parentDies() makes it 1
    bool activationBringsToFront = true;  // activateApp puts the app in front at once

    // ---- permissions ----
    bool accessibility = true;
    bool screenCapture = true;
    bool accessibilityAfterPrompt = false;  // trust granted when the prompt is shown
    bool screenAfterRequest = false;        // what the screen-capture request answers
    int prompts = 0;                        // accessibility prompts shown
    int captureRequests = 0;                // screen-capture requests shown
    bool inputSessionAllowed = true;        // what starting the input session answers (a consent dialog)
    int inputSessionsAsked = 0;
    bool eventSourceCreated = false;
    bool activationProhibited = false;

    // ---- input observation ----
    bool refuseMouseTap = false;  // the system refuses a tap for mouse events
    bool refuseKeyTap = false;    // … for key events
    std::vector<FakeTap> taps;    // created taps; Tap n is taps[n - 1]
    Point pointer;
    bool scrollFails = false;           // scroll events cannot be made
    std::u16string untypeable;          // characters no key types: a text holding one posts nothing
    std::vector<uint16_t> missingKeys;  // virtual keys this keyboard lacks
    double lastHardwareKeyDown = -1e9;  // clock time of the person's last key press

    // ---- windows and displays ----
    bool noWindowList = false;
    std::vector<WindowInfo> windows;  // front to back
    std::vector<FakeDisplay> displays{FakeDisplay{}};

    // ---- capture ----
    CaptureOutcome content;                                 // queryCaptureContent
    CaptureOutcome pixels;                                  // capturePixels
    std::optional<std::vector<DisplayId>> contentDisplays;  // none: all of displays
    std::optional<std::vector<pid_t>> contentApps;          // none: owners of windows
    std::function<Pixels(const CaptureJob&)> paint;         // none: opaque mid grey
    const Pixels* sharedPixels = nullptr;                   // set: delivered as they are, not copied (benchmarks)

    // ---- accessibility ----
    std::map<pid_t, Element> appElements;
    std::vector<std::pair<Rect, Element>> hitAreas;  // front to back
    double messagingTimeout = 0;                     // last process-wide time-out set

    // ---- keyboard state ----
    bool secureInput = false;
    std::vector<FakeSource> sources;
    InputSource currentSource = 0;
    InputSource asciiLayout = 0;

    // ---- records ----
    std::vector<OutputLine> output;
    bool keepOutput = true;  // false: only count lines (benchmarks)
    size_t linesWritten = 0;
    std::vector<Step> log;
    std::optional<int> exitStatus;
    double exitAt = 0;  // seconds after start-up

    // ---- time and timeline ----
    double start = 1000.0;  // clock at start-up
    double clock = 1000.0;
    double endTime = 1000.0;
    void at(double t, Happening what);
    void atTick(int k, Happening what);
    void afterSteps(size_t n, Happening what);

    // ---- the loop's inner state ----
    std::multimap<double, Happening> timeline;
    std::multimap<size_t, Happening> stepHooks;
    std::deque<std::function<void()>> mainQueue;
    void (*onChunk)(std::string_view) = nullptr;
    void (*onTick)() = nullptr;
    double tickInterval = 0;
    long ticksDone = 0;
    bool timelineOver = false;
};

// A new, empty world with one display; the previous one is gone.
FakeScreen& freshScreen();
// The world in use.
FakeScreen& screen();

// ---- building the world ----

// The world most scenarios start from: the editor (pid 500, com.example.editor, named "Editor")
// in front; with other, a second application (pid 600, com.example.other) runs behind it. The
// pointer and the windows are set when given.
constexpr pid_t EditorPid = 500;
constexpr pid_t OtherPid = 600;
struct EditorWorld {
    bool other = false;
    std::optional<Point> pointer{};
    std::vector<WindowInfo> windows{};  // front to back
};
FakeScreen& editorWorld(const EditorWorld& world = {});

RunningApp app(pid_t pid, std::string bundleId, std::optional<std::string> name = std::nullopt);
WindowInfo window(pid_t owner, Rect bounds, int layer = 0, double alpha = 1.0);
Element axElement(pid_t pid, std::map<std::string, AxValue, std::less<>> attributes);
AxValue axText(std::string text);
AxValue axNumber(double number);
AxValue axBool(bool value);
AxValue axRef(Element element);

// ---- happenings for the timeline ----

Happening send(std::string bytes);     // bytes arrive on standard input
Happening endOfInput();                // the host closes standard input
Happening personMovesMouse(Point to);  // a real mouse move
Happening personEvent(uint32_t type);  // any real input event of this type
Happening personPressesKey();          // a real key press (key-down)
Happening bringToFront(pid_t pid);
Happening quitApp(pid_t pid);
Happening parentDies();
Happening systemDisablesTap(bool mouseTap, uint32_t pseudoType = TapDisabledByTimeout);

// Hands an observed event to every enabled tap whose mask holds its type (main thread, later).
void observe(FakeScreen& w, uint32_t type, int64_t userData);

// ---- running the helper ----

struct FakeRun {
    std::optional<int> status;  // none: still running when the timeline ended
    double endedAt = 0;         // seconds after start-up
    std::vector<OutputLine> output;
    std::vector<std::string> lines() const;
    std::vector<nlohmann::json> objects() const;
};

// Runs the helper with these arguments over the world's timeline until it ends or runFor seconds.
FakeRun runHelper(FakeScreen& w, std::vector<std::string> args, double runFor);
// Serve mode for bundleId with a generous deadline (or deadlineMs).
FakeRun serve(FakeScreen& w, const std::string& bundleId, double runFor, long deadlineMs = 600000);
// Serves com.example.editor while these request lines arrive one after another, 0.01 s apart.
FakeRun serveLines(FakeScreen& w, const std::vector<std::string>& lines, double runFor = 1.0);
// The output objects after the taps and ready events.
std::vector<nlohmann::json> replies(const FakeRun& run);
// Serves com.example.editor for runFor seconds while these request lines arrive at 0.05 s; the
// output objects after the taps and ready events.
std::vector<nlohmann::json> answersTo(FakeScreen& w, const std::string& lines, double runFor);
// The answer to one request; all of them as an array when there was not exactly one.
nlohmann::json onlyAnswer(FakeScreen& w, const nlohmann::json& request, double runFor);

// ---- reading the records ----

std::string stepText(const Step& step);
std::vector<std::string> stepTexts(const FakeScreen& w);
nlohmann::json J(std::string_view text);  // parses an expected line
