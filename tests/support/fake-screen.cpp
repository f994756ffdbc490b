// The fake desktop: platform.h answered from the world in fake-screen.h, the virtual clock, the
// scripted main loop, and the runner that calls the helper in-process and catches its exit.
#include "fake-screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>

#include "screen-control.h"

namespace {
// Thrown by endProcess to unwind the helper back to the runner, as the process would end.
struct ProcessEnded {
    // runHelper copies this into the run's status.
    int status;
};
}  // namespace

// The platform functions have no parameter for a world, so they all find it here through screen().
// Nothing locks it: the fake does everything on one thread, and its main queue only stands in for
// the real one.
static std::unique_ptr<FakeScreen> World;  // freshScreen; one world at a time

// The previous world is destroyed, so references to it from an earlier call must not be used any
// more.
FakeScreen& freshScreen()
{
    World = std::make_unique<FakeScreen>();
    return *World;
}

FakeScreen& screen()
{
    // A platform call made before a test has built a world gets a default one instead of a null
    // pointer.
    if (!World)
        freshScreen();
    return *World;
}

// ---- the timeline ----

void FakeScreen::at(double t, Happening what) { timeline.emplace(start + t, std::move(what)); }

// This uses the same arithmetic as nextTickTime, so with an interval of 0.1 the happening lands
// exactly on tick k. In doubles 3 * 0.1 is slightly more than 0.3, so at(0.3) need not hit the
// same value.
void FakeScreen::atTick(int k, Happening what) { timeline.emplace(start + k * 0.1, std::move(what)); }

// The hook runs inside record, as soon as the log holds n steps. With n at 0, or at a length the
// log has already passed, it never runs.
void FakeScreen::afterSteps(size_t n, Happening what) { stepHooks.emplace(n, std::move(what)); }

static void record(Step step)
{
    // Platform functions call this for each step they log, so a hook can change the world in the
    // middle of a helper's operation.
    FakeScreen& w = screen();
    step.at = w.clock - w.start;
    w.log.push_back(std::move(step));
    auto hooks = w.stepHooks.equal_range(w.log.size());
    std::vector<Happening> due;
    for (auto it = hooks.first; it != hooks.second; ++it)
        due.push_back(it->second);
    // Hooks may script further hooks or cause further steps, which brings us back in here. Working
    // from a copy, with the entries already removed, keeps the iterators out of that and runs each
    // hook once.
    w.stepHooks.erase(hooks.first, hooks.second);
    for (auto& h : due)
        h(w);
}

// Runs every happening due by the clock, in time order (equal times in the order scripted).
static void runDueHappenings(FakeScreen& w)
{
    while (!w.timeline.empty() && w.timeline.begin()->first <= w.clock) {
        // The happening is taken out before it runs because it may add to the timeline itself. One
        // added for a time already due is picked up by this same loop.
        Happening h = std::move(w.timeline.begin()->second);
        w.timeline.erase(w.timeline.begin());
        h(w);
    }
}

static double nextTickTime(const FakeScreen& w)
{
    // Without a timer the next tick is infinitely far away, so callers can compare times without a
    // special case.
    if (!w.onTick)
        return std::numeric_limits<double>::infinity();
    // The grid is counted from the start of the run, not from the previous tick, so a late tick
    // does not shift the later ones.
    return w.start + (w.ticksDone + 1) * w.tickInterval;
}

// A late tick runs once; the next one is the first grid point after the clock.
static void runTick(FakeScreen& w)
{
    // With two ticks done and the clock at 0.47 s, this counts past 0.3 and 0.4, calls onTick once
    // and leaves 0.5 as the next.
    while (nextTickTime(w) <= w.clock)
        w.ticksDone++;
    w.onTick();
}

// ---- time and the main loop ----

double now() { return screen().clock; }

void sleepFor(double seconds)
{
    // Sleeping blocks the main thread: happenings still take place at their times, but queued work
    // and ticks wait until the helper is back in runMainLoop.
    FakeScreen& w = screen();
    Step s;
    s.kind = Step::Wait;
    s.seconds = seconds;
    record(s);
    // The end is worked out after record, whose hooks may have changed the clock.
    double until = w.clock + seconds;
    while (!w.timeline.empty() && w.timeline.begin()->first <= until) {
        // A happening may have been scripted for a time already past, and the clock must not run
        // backwards for it.
        w.clock = std::max(w.clock, w.timeline.begin()->first);
        runDueHappenings(w);
    }
    w.clock = until;
}

void startRepeatingTimer(double interval, void (*onTick)())
{
    FakeScreen& w = screen();
    w.tickInterval = interval;
    w.onTick = onTick;
    // The grid still begins at the start of the run. A timer set up after its first grid point is
    // therefore due at once, with one tick for all the points missed.
    w.ticksDone = 0;
}

void startReadingStdin(void (*onChunk)(std::string_view)) { screen().onChunk = onChunk; }

// The work is queued even when the caller is already on the main thread, so it never runs inside
// the call.
void runOnMainThread(std::function<void()> work) { screen().mainQueue.push_back(std::move(work)); }

void runMainLoop()
{
    // Each round does the first thing that is due: happenings, then one piece of queued work, then
    // a tick. Input that arrives at the very moment of a tick is therefore handled before it,
    // which the guard tests depend on. When nothing is due, the clock jumps to the next happening
    // or tick.
    FakeScreen& w = screen();
    for (;;) {
        runDueHappenings(w);
        if (!w.mainQueue.empty()) {
            auto work = std::move(w.mainQueue.front());
            w.mainQueue.pop_front();
            work();
            continue;
        }
        if (nextTickTime(w) <= w.clock) {
            runTick(w);
            continue;
        }
        double next = nextTickTime(w);
        if (!w.timeline.empty())
            next = std::min(next, w.timeline.begin()->first);
        // Whatever lies exactly on endTime still runs. With no timer and an empty timeline, next
        // is infinite and the loop ends here too.
        if (next > w.endTime) {
            w.clock = std::max(w.clock, w.endTime);
            // This tells runHelper that the script ran out, as opposed to the helper ending by
            // itself.
            w.timelineOver = true;
            return;
        }
        w.clock = std::max(w.clock, next);
    }
}

void writeOutputLine(std::string_view line)
{
    FakeScreen& w = screen();
    // Lines are counted even when keepOutput is off and their text is dropped.
    w.linesWritten++;
    if (w.keepOutput)
        w.output.push_back({w.clock - w.start, std::string(line)});
}

// The exception leaves the helper from any depth, and also works from a happening, where it passes
// through runMainLoop to runHelper.
void endProcess(int status) { throw ProcessEnded{status}; }

// ---- processes and applications ----

pid_t parentPid() { return screen().parent; }

std::vector<RunningApp> runningApps()
{
    std::vector<RunningApp> apps = screen().apps;
    // The active flag is worked out from frontmost on each call, so a script only has to change
    // frontmost.
    for (auto& a : apps)
        a.active = a.pid == screen().frontmost;
    return apps;
}

std::optional<RunningApp> findApp(std::string_view bundleId)
{
    for (const auto& a : screen().apps)
        if (a.bundleId == bundleId)
            return a;
    return std::nullopt;
}

pid_t frontmostPid() { return screen().frontmost; }

bool appRunning(pid_t pid)
{
    for (const auto& a : screen().apps)
        if (a.pid == pid)
            return true;
    return false;
}

void activateApp(pid_t pid)
{
    Step s;
    s.kind = Step::Activate;
    s.pid = pid;
    // The step is recorded first, so a hook can still make the application quit before it would
    // come to the front.
    record(s);
    if (screen().activationBringsToFront && appRunning(pid))
        screen().frontmost = pid;
}

// ---- permissions and set-up ----

bool accessibilityTrusted(bool prompt)
{
    FakeScreen& w = screen();
    // Only a prompt for a missing permission is counted. Its answer is accessibilityAfterPrompt,
    // and later calls without a prompt still see the old state.
    if (prompt && !w.accessibility) {
        w.prompts++;
        return w.accessibilityAfterPrompt;
    }
    return w.accessibility;
}

bool screenCaptureAllowed() { return screen().screenCapture; }

bool requestScreenCapture()
{
    screen().captureRequests++;
    return screen().screenAfterRequest;
}

bool startInputSession()
{
    screen().inputSessionsAsked++;
    return screen().inputSessionAllowed;
}

void createEventSource() { screen().eventSourceCreated = true; }

void prohibitActivation() { screen().activationProhibited = true; }

// ---- input observation ----

Tap createListenTap(uint64_t mask, TapCallback onEvent)
{
    FakeScreen& w = screen();
    // A mask that includes MouseMoved makes this the mouse tap, and a mask without it counts as
    // the key tap. The two refusal switches rely on that.
    bool isMouse = mask & eventBit(MouseMoved);
    if ((isMouse && w.refuseMouseTap) || (!isMouse && w.refuseKeyTap))
        return 0;
    // A tap starts disabled and sees nothing until enableTap. The handle is its position plus one,
    // which leaves 0 to mean refused.
    w.taps.push_back({mask, onEvent, false});
    return static_cast<Tap>(w.taps.size());
}

void enableTap(Tap tap)
{
    FakeScreen& w = screen();
    // A refused tap's handle of 0 is ignored here and so is a handle beyond the list.
    if (tap >= 1 && static_cast<size_t>(tap) <= w.taps.size())
        w.taps[tap - 1].enabled = true;
}

void observe(FakeScreen& w, uint32_t type, int64_t userData)
{
    for (const auto& tap : w.taps) {
        // The mask has 64 bits, so larger types, which have no bit in it, are sorted out before
        // eventBit is asked. Whether a tap is enabled is decided now and not when the callback
        // runs.
        if (!tap.enabled || type >= 64 || !(tap.mask & eventBit(type)))
            continue;
        TapCallback cb = tap.onEvent;
        // Callbacks go through the main queue, so a helper that is busy or sleeping learns of the
        // event only when it returns to the loop.
        w.mainQueue.push_back([cb, type, userData] { cb(type, userData); });
    }
}

Point pointerLocation() { return screen().pointer; }

// Only personEvent with KeyDown sets this time. Keys that the helper posts itself do not reset it.
double secondsSinceHardwareKeyDown() { return screen().clock - screen().lastHardwareKeyDown; }

// ---- event posting: recorded, and seen by the taps like any session event ----

static bool movesPointer(uint32_t type) { return type != OtherMouseUp; }

void postMouse(const MouseEvent& event)
{
    FakeScreen& w = screen();
    Step s;
    s.kind = Step::Mouse;
    s.mouse = event;
    // The pointer moves and the taps are told before the step is logged, so a hook on this step
    // already sees the result.
    if (movesPointer(event.type))
        w.pointer = event.at;
    observe(w, event.type, event.userData);
    record(s);
}

bool postScroll(const ScrollEvent& event)
{
    // A failed scroll leaves no step in the log and reaches no tap.
    if (screen().scrollFails)
        return false;
    Step s;
    s.kind = Step::Scroll;
    s.scroll = event;
    observe(screen(), ScrollWheel, event.userData);
    record(s);
    return true;
}

bool postKey(const KeyEvent& event)
{
    FakeScreen& w = screen();
    // A text fails as soon as it holds one unit from untypeable. Missing key codes matter only
    // when there is no text, as the text then decides what is typed.
    if (event.text.find_first_of(w.untypeable) != std::u16string::npos ||
        (event.text.empty() && std::count(w.missingKeys.begin(), w.missingKeys.end(), event.virtualKey)))
        return false;
    Step s;
    s.kind = Step::Key;
    s.key = event;
    observe(screen(), event.down ? KeyDown : KeyUp, event.userData);
    record(s);
    return true;
}

void endTyping()
{
    Step s;
    s.kind = Step::EndTyping;
    record(s);
}

// ---- windows and displays ----

bool windowList(std::vector<WindowInfo>& out)
{
    out.clear();
    if (screen().noWindowList)
        return false;
    out = screen().windows;
    return true;
}

static const FakeDisplay* findDisplay(DisplayId id)
{
    for (const auto& d : screen().displays)
        if (d.id == id)
            return &d;
    return nullptr;
}

Rect displayBounds(DisplayId display)
{
    const FakeDisplay* d = findDisplay(display);
    // An unknown display gives an empty rectangle, and below it gives no scale.
    return d ? d->bounds : Rect{};
}

std::optional<double> backingScale(DisplayId display)
{
    const FakeDisplay* d = findDisplay(display);
    return d ? d->scale : std::nullopt;
}

// ---- capture ----

static CaptureContent contentOf(const FakeScreen& w)
{
    CaptureContent c;
    // A test can set the displays and the applications independently, and what it leaves unset is
    // taken from the world.
    if (w.contentDisplays)
        c.displays = *w.contentDisplays;
    else
        for (const auto& d : w.displays)
            c.displays.push_back(d.id);
    if (w.contentApps) {
        c.appPids = *w.contentApps;
        return c;
    }
    // By default only owners of windows are listed, each once and in window order. An application
    // without a window is missing from the content.
    for (const auto& win : w.windows)
        if (std::find(c.appPids.begin(), c.appPids.end(), win.ownerPid) == c.appPids.end())
            c.appPids.push_back(win.ownerPid);
    return c;
}

static Pixels greyPixels(const CaptureJob& job)
{
    Pixels p;
    p.width = job.width;
    p.height = job.height;
    p.stride = job.width * 4;
    // One factor is widened before multiplying, so a large picture does not overflow int. Rows
    // follow each other without padding.
    p.data.assign(static_cast<size_t>(p.stride) * job.height, 0);
    for (size_t i = 0; i + 3 < p.data.size(); i += 4) {
        p.data[i] = p.data[i + 1] = p.data[i + 2] = 0x80;
        p.data[i + 3] = 0xFF;
    }
    return p;
}

// Schedules done after the outcome's delay, through the main thread, unless it never completes.
static void completeLater(const CaptureOutcome& outcome, std::function<void(bool)> done)
{
    FakeScreen& w = screen();
    if (outcome.kind == CaptureOutcome::Never)
        return;
    // Any outcome other than Deliver and Never completes as a failure, after the same delay.
    bool ok = outcome.kind == CaptureOutcome::Deliver;
    // At the end of the delay the completion is only queued. A helper that sleeps past that moment
    // gets it later, when it is back in the main loop.
    w.timeline.emplace(w.clock + outcome.delay,
                       [done, ok](FakeScreen& world) { world.mainQueue.push_back([done, ok] { done(ok); }); });
}

void queryCaptureContent(std::function<void(const CaptureContent*)> done)
{
    Step s;
    s.kind = Step::CaptureContent;
    record(s);
    completeLater(screen().content, [done](bool ok) {
        // The content is collected on completion, so changes made to the world during the delay
        // show up in it. It is a local, so the pointer is valid only while done runs.
        CaptureContent c = contentOf(screen());
        done(ok ? &c : nullptr);
    });
}

void capturePixels(const CaptureJob& job, std::function<void(const Pixels*)> done)
{
    Step s;
    s.kind = Step::CapturePixels;
    s.job = job;
    record(s);
    completeLater(screen().pixels, [done, job](bool ok) {
        if (!ok)
            return done(nullptr);
        // A picture set by the test is passed on as it is and is not painted again. Otherwise
        // paint makes one for the job, or plain grey is used, and it lives only until done
        // returns.
        if (screen().sharedPixels)
            return done(screen().sharedPixels);
        Pixels p = screen().paint ? screen().paint(job) : greyPixels(job);
        done(&p);
    });
}

// ---- accessibility ----

void setMessagingTimeout(const Element& element, double seconds)
{
    // A null element stands for the whole process, which timeoutOf falls back on when an element
    // has no time-out of its own.
    if (element)
        element->messagingTimeout = seconds;
    else
        screen().messagingTimeout = seconds;
}

// The element's own time-out, else the process-wide one, else the system's 6 s.
static double timeoutOf(const AxNode& element)
{
    if (element.messagingTimeout > 0)
        return element.messagingTimeout;
    return screen().messagingTimeout > 0 ? screen().messagingTimeout : 6.0;
}

// An unresponsive application costs the time-out and answers nothing.
static bool answers(const Element& element)
{
    if (!element)
        return false;
    if (!element->unresponsive)
        return true;
    FakeScreen& w = screen();
    double t = timeoutOf(*element);
    Step s;
    s.kind = Step::Timeout;
    s.seconds = t;
    record(s);
    // The clock jumps without running the happenings in between, unlike in sleepFor. They take
    // place late, at the next sleep or back in the main loop.
    w.clock += t;
    return false;
}

static bool containsPoint(const Rect& r, double x, double y)
{
    // The right and bottom edges are outside, so of two areas that meet at x = 10 only the right
    // one holds that point.
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

Element elementAt(float x, float y)
{
    // The first listed area that holds the point decides, even if its element is null or does not
    // answer. An area behind it is not tried.
    for (const auto& [area, element] : screen().hitAreas)
        if (containsPoint(area, x, y))
            return answers(element) ? element : nullptr;
    return nullptr;
}

std::optional<pid_t> pidOf(const Element& element)
{
    if (!element)
        return std::nullopt;
    return element->pid;
}

Element appElement(pid_t pid)
{
    auto it = screen().appElements.find(pid);
    return it == screen().appElements.end() ? nullptr : it->second;
}

AxValue attribute(const Element& element, std::string_view axName)
{
    // A time-out and a missing attribute look the same to the caller: both give a default AxValue.
    if (!answers(element))
        return {};
    auto it = element->attributes.find(axName);
    return it == element->attributes.end() ? AxValue{} : it->second;
}

// ---- keyboard state ----

bool secureInputEnabled() { return screen().secureInput; }

InputSource currentInputSource() { return screen().currentSource; }

SourceKind sourceKind(InputSource source)
{
    for (const auto& s : screen().sources)
        if (s.id == source)
            return s.kind;
    return SourceKind::Unknown;
}

InputSource asciiCapableLayout() { return screen().asciiLayout; }

void selectInputSource(InputSource source)
{
    Step s;
    s.kind = Step::SelectSource;
    s.source = source;
    // The switch is made before the step is logged, so a hook on this step sees the new source.
    screen().currentSource = source;
    record(s);
}

// ---- building the world ----

FakeScreen& editorWorld(const EditorWorld& world)
{
    // This replaces the current world, so settings made on an earlier one are gone.
    FakeScreen& w = freshScreen();
    w.apps = {app(EditorPid, "com.example.editor", "Editor")};
    if (world.other)
        w.apps.push_back(app(OtherPid, "com.example.other", "Other"));
    w.frontmost = EditorPid;
    if (world.pointer)
        w.pointer = *world.pointer;
    w.windows = world.windows;
    return w;
}

RunningApp app(pid_t pid, std::string bundleId, std::optional<std::string> name)
{
    RunningApp a;
    a.pid = pid;
    a.bundleId = std::move(bundleId);
    a.name = std::move(name);
    return a;
}

WindowInfo window(pid_t owner, Rect bounds, int layer, double alpha) { return WindowInfo{owner, layer, alpha, bounds}; }

Element axElement(pid_t pid, std::map<std::string, AxValue, std::less<>> attributes)
{
    auto e = std::make_shared<AxNode>();
    e->pid = pid;
    e->attributes = std::move(attributes);
    return e;
}

AxValue axText(std::string text)
{
    AxValue v;
    v.kind = AxValue::Text;
    v.text = std::move(text);
    return v;
}

AxValue axNumber(double number)
{
    AxValue v;
    v.kind = AxValue::Number;
    v.number = number;
    return v;
}

AxValue axBool(bool value)
{
    AxValue v;
    v.kind = AxValue::Boolean;
    v.boolean = value;
    return v;
}

AxValue axRef(Element element)
{
    AxValue v;
    v.kind = AxValue::ElementRef;
    v.element = std::move(element);
    return v;
}

// ---- happenings ----

Happening send(std::string bytes)
{
    return [bytes = std::move(bytes)](FakeScreen& w) {
        // The reader is looked up when the bytes arrive, not when they are scripted. Bytes sent
        // before the helper has begun to read are dropped.
        if (!w.onChunk)
            return;
        auto onChunk = w.onChunk;
        // One call gives one chunk, whatever it holds: several lines or part of one.
        w.mainQueue.push_back([onChunk, bytes] { onChunk(bytes); });
    };
}

Happening endOfInput()
{
    return [](FakeScreen& w) {
        // This has an effect only once the helper reads its input, and then the run ends with
        // status 0.
        if (w.onChunk)
            endProcess(0);
    };
}

Happening personMovesMouse(Point to)
{
    return [to](FakeScreen& w) {
        w.pointer = to;
        // User data 0 marks the event as a person's, whereas the helper's own events carry
        // OwnEventTag.
        observe(w, MouseMoved, 0);
    };
}

Happening personEvent(uint32_t type)
{
    return [type](FakeScreen& w) {
        // The time is kept even when no key tap exists, so the fallback detection can find the
        // press.
        if (type == KeyDown)
            w.lastHardwareKeyDown = w.clock;
        observe(w, type, 0);
    };
}

Happening personPressesKey() { return personEvent(KeyDown); }

Happening bringToFront(pid_t pid)
{
    return [pid](FakeScreen& w) { w.frontmost = pid; };
}

Happening quitApp(pid_t pid)
{
    return [pid](FakeScreen& w) {
        std::erase_if(w.apps, [pid](const RunningApp& a) { return a.pid == pid; });
        // If another application was in front, it stays there.
        if (w.frontmost == pid)
            w.frontmost = 0;
    };
}

Happening parentDies()
{
    // A process whose parent has died is handed over to process 1, so that is what parentPid then
    // reports.
    return [](FakeScreen& w) { w.parent = 1; };
}

Happening systemDisablesTap(bool mouseTap, uint32_t pseudoType)
{
    return [mouseTap, pseudoType](FakeScreen& w) {
        for (auto& tap : w.taps) {
            // The taps are told apart as in createListenTap, by whether their mask holds
            // MouseMoved.
            bool isMouse = tap.mask & eventBit(MouseMoved);
            if (isMouse != mouseTap || !tap.enabled)
                continue;
            tap.enabled = false;
            TapCallback cb = tap.onEvent;
            // The notice goes straight to the tap's own callback, because observe would skip a tap
            // that is disabled. The callback can then enable it again.
            w.mainQueue.push_back([cb, pseudoType] { cb(pseudoType, 0); });
        }
    };
}

// ---- running the helper ----

FakeRun runHelper(FakeScreen& w, std::vector<std::string> args, double runFor)
{
    // Only the clock is set back. Log, output and taps stay in the world, so each run needs a
    // fresh one.
    w.clock = w.start;
    w.endTime = w.start + runFor;
    std::vector<const char*> argv{"krelvo-ulmora-screen-control"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    FakeRun run;
    try {
        // The count leaves out the closing null pointer: the four arguments from serve make six
        // entries and a count of five.
        int status = screenControlMain(static_cast<int>(argv.size() - 1), argv.data());
        // If the script ran out, the helper was still running and its return value is no exit
        // status, so run.status keeps its initial value.
        if (!w.timelineOver)
            run.status = status;
    } catch (const ProcessEnded& ended) {
        run.status = ended.status;
    }
    w.exitStatus = run.status;
    w.exitAt = run.endedAt = w.clock - w.start;
    run.output = w.output;
    return run;
}

FakeRun serve(FakeScreen& w, const std::string& bundleId, double runFor, long deadlineMs)
{
    return runHelper(w, {"--serve", bundleId, "--deadline-ms", std::to_string(deadlineMs)}, runFor);
}

FakeRun serveLines(FakeScreen& w, const std::vector<std::string>& lines, double runFor)
{
    double t = 0;
    for (const auto& line : lines)
        w.at(t += 0.01, send(line + "\n"));
    return serve(w, "com.example.editor", runFor);
}

std::vector<nlohmann::json> replies(const FakeRun& run)
{
    std::vector<nlohmann::json> all = run.objects();
    // The first two lines are the taps and ready lines. The minimum keeps the range valid for a
    // run that printed fewer.
    return std::vector<nlohmann::json>(all.begin() + std::min<size_t>(2, all.size()), all.end());
}

std::vector<nlohmann::json> answersTo(FakeScreen& w, const std::string& lines, double runFor)
{
    w.at(0.05, send(lines));
    return replies(serve(w, "com.example.editor", runFor));
}

nlohmann::json onlyAnswer(FakeScreen& w, const nlohmann::json& request, double runFor)
{
    std::vector<nlohmann::json> answers = answersTo(w, request.dump() + "\n", runFor);
    // If there is not exactly one answer, all of them come back as an array, so a failed
    // comparison shows what was printed.
    return answers.size() == 1 ? answers[0] : nlohmann::json(answers);
}

std::vector<std::string> FakeRun::lines() const
{
    std::vector<std::string> texts;
    for (const auto& line : output)
        texts.push_back(line.text);
    return texts;
}

std::vector<nlohmann::json> FakeRun::objects() const
{
    std::vector<nlohmann::json> parsed;
    // A line that is not JSON becomes a discarded value instead of an exception, unlike in J, so
    // the other lines can still be looked at.
    for (const auto& line : output)
        parsed.push_back(nlohmann::json::parse(line.text, nullptr, false));
    return parsed;
}

nlohmann::json J(std::string_view text) { return nlohmann::json::parse(text); }

// ---- reading the log ----

static std::string number(double v)
{
    char buf[32];
    // This keeps six significant digits and drops trailing zeros, so 100.0 is written as 100 and
    // 0.25 stays 0.25.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

static std::string tagText(int64_t userData)
{
    return userData == OwnEventTag ? "own" : "tag=" + std::to_string(userData);
}

static std::string mouseText(const MouseEvent& m)
{
    // Flags that were not set print as f-, which keeps them apart from flags set to 0, printed as
    // f0.
    return "mouse " + std::to_string(m.type) + " " + number(m.at.x) + "," + number(m.at.y) + " b" +
           std::to_string(m.button) + " c" + std::to_string(m.clickState) + " f" +
           (m.flags ? std::to_string(*m.flags) : std::string("-")) + " " + tagText(m.userData);
}

static std::string keyText(const KeyEvent& k)
{
    std::string text = "key " + std::to_string(k.virtualKey) + (k.down ? " down" : " up") + " f" +
                       std::to_string(k.flags) + " " + tagText(k.userData);
    // Only the number of UTF-16 units is shown, not the text, so a character outside the basic
    // plane counts as 2.
    if (!k.text.empty())
        text += " units=" + std::to_string(k.text.size());
    return text;
}

std::string stepText(const Step& s)
{
    switch (s.kind) {
    case Step::Mouse:
        return mouseText(s.mouse);
    case Step::Scroll:
        return "scroll v" + std::to_string(s.scroll.vertical) + " h" + std::to_string(s.scroll.horizontal) + " f" +
               std::to_string(s.scroll.flags) + " " + tagText(s.scroll.userData);
    case Step::Key:
        return keyText(s.key);
    case Step::Wait:
        return "wait " + number(s.seconds);
    case Step::SelectSource:
        return "select source " + std::to_string(s.source);
    case Step::EndTyping:
        return "end typing";
    case Step::Activate:
        return "activate " + std::to_string(s.pid);
    case Step::CaptureContent:
        return "capture content";
    case Step::CapturePixels:
        return "capture display " + std::to_string(s.job.display) + " src " + number(s.job.source.x) + "," +
               number(s.job.source.y) + " " + number(s.job.source.w) + "x" + number(s.job.source.h) + " -> " +
               std::to_string(s.job.width) + "x" + std::to_string(s.job.height) + " pid " + std::to_string(s.job.pid);
    case Step::Timeout:
        return "timeout " + number(s.seconds);
    }
    // This is reached only for a kind that has no case above, so a new kind of step shows up as a
    // question mark until it gets one.
    return "?";
}

std::vector<std::string> stepTexts(const FakeScreen& w)
{
    std::vector<std::string> texts;
    for (const auto& s : w.log)
        texts.push_back(stepText(s));
    return texts;
}
