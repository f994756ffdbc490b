// The platform layer on Linux, core part: the process (clock, sleeps, the one poll() main loop with
// its tick, the standard-input reader thread, the main-thread queue, the parent check, exit) and
// the X11 desktop (applications, permissions, windows, displays, capture), each a thin wrapper
// over the x11 modules in linux/. Input and accessibility live in linux/platform-*.cpp.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>


#include "accessibility-bus.h"
#include "input.h"
#include "linux/capture.h"
#include "linux/liveness.h"
#include "linux/loop.h"
#include "platform.h"

static const pid_t StartParent = getppid();         // program start; the parent that started us
static int SignalPipe[2] = {-1, -1};                // catchEndingSignals; the handler writes the signal
static int ParentFd = -1;                           // catchEndingSignals; readable once the parent ended
static std::atomic<bool> ConnectionOpened;          // mainConnection
static int TimerFd = -1;                            // startRepeatingTimer
static int WakeFd = -1;                             // wakeFd: queued work is waiting
static void (*OnTick)();                            // startRepeatingTimer
static void (*OnChunk)(std::string_view);           // startReadingStdin
static std::atomic<size_t> Unhandled;              // stdin bytes queued: reader adds, main thread takes
static int RoomFd = -1;                             // startReadingStdin; the main thread handled a chunk
static std::mutex QueueLock;                        // guards Queue
static std::deque<std::function<void()>> Queue;     // runOnMainThread; drained by runMainLoop
static std::vector<std::function<bool(XEvent&)>> XEventHandlers;  // addXEventHandler
static std::vector<LoopSource> LoopSources;         // addLoopSource
static x11::ProcessWatch Watched;                   // watchTarget; the last application asked about
static uint64_t Turn = 1;                           // runMainLoop's turns, counted
// The last window list and the turn it was taken in: the capture's content query comes in the
// same turn, right after the logic's own list, and answers from it instead of asking again.
static std::vector<x11::WindowEntry> Listed;
static uint64_t ListedTurn;
static x11::CaptureWorker* Worker;                  // captureWorker, on first use
static std::unordered_map<uint64_t, std::function<void(const Pixels*)>> CaptureDone;  // capturePixels

// ---- time ----

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

static void endOnSignal();

// While serving, a sleep also watches for an ending signal and the parent's end, so that a
// handler that sleeps (typing, a drag) does not delay giving the desktop back.
void sleepFor(double seconds)
{
    if (!(seconds > 0))
        return;
    double until = now() + seconds;
    for (double left = seconds; left > 0; left = until - now()) {
        pollfd watch[2] = {{SignalPipe[0], POLLIN, 0}, {ParentFd, POLLIN, 0}};
        timespec wait{static_cast<time_t>(left), static_cast<long>(std::fmod(left, 1.0) * 1e9)};
        if (ppoll(watch, 2, &wait, nullptr) <= 0)
            continue;
        if (watch[0].revents)
            endOnSignal();
        if (watch[1].revents)
            endProcess(0);
    }
}

// ---- the main loop ----

static int wakeFd()
{
    static std::once_flag made;
    std::call_once(made, [] { WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
    return WakeFd;
}

void runOnMainThread(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(QueueLock);
        Queue.push_back(std::move(work));
    }
    uint64_t one = 1;
    while (write(wakeFd(), &one, sizeof one) == -1 && errno == EINTR) {
    }
}

void startRepeatingTimer(double interval, void (*onTick)())
{
    OnTick = onTick;
    TimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    itimerspec period{};
    period.it_interval.tv_sec = static_cast<time_t>(interval);
    period.it_interval.tv_nsec = static_cast<long>(std::fmod(interval, 1.0) * 1e9);
    period.it_value = period.it_interval;
    timerfd_settime(TimerFd, 0, &period, nullptr);
}

// Input queued for the main thread is held to about the command channel's own bound while a
// handler keeps the main thread busy; the rest waits in the pipe, and the host blocks.
static constexpr size_t UnhandledLimit = 1048576;

// Waits until the main thread has taken enough of the queued input. The host closing its end
// still ends the process at once: the hang-up is watched without reading.
static void waitForRoom()
{
    while (Unhandled.load() >= UnhandledLimit) {
        pollfd slots[2] = {{STDIN_FILENO, POLLRDHUP, 0}, {RoomFd, POLLIN, 0}};
        if (poll(slots, 2, -1) < 0 && errno != EINTR)
            endProcess(1);
        if (slots[0].revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))
            endProcess(0);
        uint64_t count;
        if (slots[1].revents && read(RoomFd, &count, sizeof count) < 0 && errno != EAGAIN)
            endProcess(1);
    }
}

static void handOver(std::string chunk)
{
    Unhandled += chunk.size();
    runOnMainThread([chunk = std::move(chunk)] {
        OnChunk(chunk);
        Unhandled -= chunk.size();
        uint64_t one = 1;
        while (write(RoomFd, &one, sizeof one) == -1 && errno == EINTR) {
        }
    });
}

// Blocking reads, so that the end of input is seen at once even while the main thread sleeps
// inside a handler; a read on the main thread would notice it only after the handler returns.
static void readUntilEnd()
{
    static char buffer[65536];
    for (;;) {
        waitForRoom();
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            endProcess(0);
        handOver(std::string(buffer, static_cast<size_t>(n)));
    }
}

void startReadingStdin(void (*onChunk)(std::string_view))
{
    OnChunk = onChunk;
    RoomFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread(readUntilEnd).detach();
}

static void onEndingSignal(int sig)
{
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(sig);
    (void)!write(SignalPipe[1], &number, 1);
    errno = saved;
}

// SIGTERM, SIGINT and SIGHUP reach the loop (and any sleep) through a pipe: the desktop is given
// back on the main thread's terms, then the signal ends the process as it would have.
static void catchEndingSignals()
{
    if (SignalPipe[0] >= 0 || pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action{};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
    ParentFd = static_cast<int>(syscall(SYS_pidfd_open, StartParent, 0));
}

static void endOnSignal()
{
    unsigned char sig = SIGTERM;
    (void)!read(SignalPipe[0], &sig, 1);
    if (ConnectionOpened)
        x11::releaseEverything(mainConnection());
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

static void runQueuedWork()
{
    uint64_t count;
    while (read(wakeFd(), &count, sizeof count) == -1 && errno == EINTR) {
    }
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(QueueLock);
            if (Queue.empty())
                return;
            work = std::move(Queue.front());
            Queue.pop_front();
        }
        work();
    }
}

// A late tick runs once: the expiry count is read and dropped.
static void runTick()
{
    uint64_t expirations;
    if (read(TimerFd, &expirations, sizeof expirations) > 0 && OnTick)
        OnTick();
}

x11::Connection& mainConnection()
{
    static x11::Connection connection;
    static bool opened = [] { return ConnectionOpened = x11::openConnection(connection); }();
    (void)opened;
    return connection;
}

void addXEventHandler(std::function<bool(XEvent&)> onEvent)
{
    XEventHandlers.push_back(std::move(onEvent));
}

void addLoopSource(LoopSource source)
{
    LoopSources.push_back(std::move(source));
}

// Events already read into Xlib's queue do not wake poll(), so the queue is drained every turn.
static void drainXEvents(Display* dpy)
{
    while (XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
        for (auto& handler : XEventHandlers)
            if (handler(event))
                break;
    }
}

static void takeCaptureResults();
static void watchFront(x11::Connection& c);

// The capture worker with its own X connection, started once; null without a display or Composite.
static x11::CaptureWorker* captureWorker()
{
    static std::once_flag started;
    std::call_once(started, [] {
        if (mainConnection().dpy && mainConnection().hasComposite)
            Worker = x11::startCaptureWorker(nullptr);
    });
    return Worker;
}

void runMainLoop()
{
    enum { WorkSlot, TickSlot, XSlot, CaptureSlot, SignalSlot };
    catchEndingSignals();
    std::set_terminate([] { endProcess(1); });
    Display* dpy = mainConnection().dpy;
    if (dpy)
        watchFront(mainConnection());
    // Started before serving, so that the first capture does not pay for the redirection.
    int captureFd = captureWorker() ? x11::captureReadyFd(Worker) : -1;
    std::vector<pollfd> slots;
    std::vector<size_t> sourceStart;
    for (;; Turn++) {
        if (dpy)
            drainXEvents(dpy);
        slots.assign({{wakeFd(), POLLIN, 0}, {TimerFd, POLLIN, 0},
                      {dpy ? ConnectionNumber(dpy) : -1, POLLIN, 0}, {captureFd, POLLIN, 0},
                      {SignalPipe[0], POLLIN, 0}});
        int timeoutMs = -1;
        // Work run during this turn may add sources; only those prepared now are dispatched.
        size_t prepared = LoopSources.size();
        sourceStart.resize(prepared + 1);
        for (size_t i = 0; i < prepared; i++) {
            sourceStart[i] = slots.size();
            LoopSources[i].prepare(slots, timeoutMs);
        }
        sourceStart[prepared] = slots.size();
        // Preparing may have asked the server something, and Xlib then read the events that came
        // first into its queue, where poll() cannot see them: they are drained without waiting.
        if (dpy && XEventsQueued(dpy, QueuedAlready) > 0)
            timeoutMs = 0;
        if (poll(slots.data(), slots.size(), timeoutMs) == -1) {
            if (errno == EINTR)
                continue;
            endProcess(1);
        }
        if (slots[SignalSlot].revents)
            endOnSignal();
        if (slots[WorkSlot].revents)
            runQueuedWork();
        if (slots[TickSlot].revents)
            runTick();
        if (slots[CaptureSlot].revents)
            takeCaptureResults();
        for (size_t i = 0; i < prepared; i++)
            LoopSources[i].dispatch(std::span<const pollfd>(slots.data() + sourceStart[i],
                                                            sourceStart[i + 1] - sourceStart[i]));
    }
}

void writeOutputLine(std::string_view line)
{
    static const bool pipeIgnored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)pipeIgnored;
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
    size_t left = line.size() + 1;
    int first = 0;
    while (left > 0) {
        ssize_t n = writev(STDOUT_FILENO, parts + first, 2 - first);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        left -= static_cast<size_t>(n);
        for (size_t done = static_cast<size_t>(n); done > 0 && first < 2;) {
            size_t take = std::min(done, parts[first].iov_len);
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + take;
            parts[first].iov_len -= take;
            done -= take;
            if (parts[first].iov_len == 0)
                first++;
        }
    }
}

// Every ending (end of input from the reader thread, overflow, the parent gone, a fatal error)
// gives back what the helper holds on the desktop first; a lost X server has nothing to give back
// and ends in its own handler.
void endProcess(int status)
{
    if (ConnectionOpened)
        x11::releaseEverything(mainConnection());
    _exit(status);
}

// ---- processes and applications ----

// A subreaper adopts an orphan instead of init, so getppid() never becomes 1: any change from the
// parent seen at program start means the parent has gone.
pid_t parentPid()
{
    pid_t parent = getppid();
    return parent == StartParent ? parent : 1;
}

static RunningApp appFrom(const x11::AppEntry& e)
{
    RunningApp app;
    app.pid = e.pid;
    app.bundleId = e.bundleId;
    app.name = e.name;
    app.bundlePath = e.bundlePath;
    app.category = e.category;
    app.regular = e.regular;
    app.active = e.active;
    return app;
}

// Liveness is asked about the serving target over and over: its pidfd is opened once, when the
// application is first found or asked about, and stays bound to that process even if the pid is
// later reused.
static bool watchTarget(pid_t pid)
{
    if (Watched.pid == pid && Watched.fd >= 0)
        return true;
    x11::unwatchProcess(Watched);
    return x11::watchProcess(Watched, pid);
}

std::vector<RunningApp> runningApps()
{
    std::vector<RunningApp> apps;
    if (!mainConnection().dpy)
        return apps;
    for (const x11::AppEntry& e : x11::runningApps(mainConnection()))
        apps.push_back(appFrom(e));
    return apps;
}

std::optional<RunningApp> findApp(std::string_view bundleId)
{
    if (!mainConnection().dpy)
        return std::nullopt;
    std::optional<x11::AppEntry> e = x11::findApp(mainConnection(), std::string(bundleId));
    if (!e)
        return std::nullopt;
    watchTarget(e->pid);
    return appFrom(*e);
}

// ---- the front application, kept from the window manager's announcements ----
// Asking the server takes several round trips, and the answer changes only when the window manager
// names another active window or changes its list of windows, each announced by a property event
// on the root. The answer is kept until such an event arrives; before it is used, whatever the
// server has sent is read without waiting, so an announcement the server has made is never
// missed. Without a window manager that names the active window, the focus decides and nothing
// is kept.
static pid_t FrontPid = 0;
static bool FrontKept = false;
static bool FrontWatched = false;

static bool changesFront(const x11::Connection& c, const XEvent& e)
{
    if (e.type != PropertyNotify || e.xproperty.window != c.root)
        return false;
    Atom a = e.xproperty.atom;
    return a == c.atoms[x11::NetActiveWindow] || a == c.atoms[x11::NetClientList] ||
           a == c.atoms[x11::NetSupportingWmCheck];
}

static Bool noteFrontChange(Display*, XEvent* e, XPointer changed)
{
    if (changesFront(mainConnection(), *e))
        *reinterpret_cast<bool*>(changed) = true;
    return False;  // nothing is taken from the queue: the loop hands every event out in order
}

// Set up once the loop is about to run, which hands out the property events from then on.
static void watchFront(x11::Connection& c)
{
    FrontWatched = true;
    XWindowAttributes a;
    if (!XGetWindowAttributes(c.dpy, c.root, &a))
        return;
    XSelectInput(c.dpy, c.root, a.your_event_mask | PropertyChangeMask);
    XSync(c.dpy, False);
    addXEventHandler([](XEvent& e) {
        if (changesFront(mainConnection(), e))
            FrontKept = false;
        return false;
    });
}

pid_t frontmostPid()
{
    x11::Connection& c = mainConnection();
    if (!c.dpy)
        return 0;
    if (!FrontWatched)
        return x11::frontmostPid(c);
    if (FrontKept) {
        bool changed = false;
        XEvent unused;
        XEventsQueued(c.dpy, QueuedAfterReading);
        XCheckIfEvent(c.dpy, &unused, noteFrontChange, reinterpret_cast<XPointer>(&changed));
        if (!changed)
            return FrontPid;
    }
    FrontKept = x11::hasProperty(c, c.root, x11::NetActiveWindow);
    FrontPid = x11::frontmostPid(c);
    return FrontPid;
}

bool appRunning(pid_t pid)
{
    if (pid <= 0)
        return false;
    if (Watched.pid != pid && !watchTarget(pid))
        return false;
    return x11::processRunning(Watched);
}

void activateApp(pid_t pid)
{
    if (mainConnection().dpy)
        x11::activate(mainConnection(), pid);
}

// ---- permissions and serve-mode set-up ----

// Accessibility needs no consent on this desktop: it is usable when the accessibility bus answers.
// The same consent covers synthesized input elsewhere, so an X server that takes none (no XTest)
// answers as missing consent would: every click and key would be dropped.
bool accessibilityTrusted(bool prompt)
{
    bool bus = a11ybus::usable(prompt);
    const x11::Connection& c = mainConnection();
    return bus && (!c.dpy || x11::canPost(c));
}

// X has no capture permission: any client may read any window once Composite is there. Under
// Wayland the X server reaches only the few X clients, so capture is reported as not allowed.
bool screenCaptureAllowed()
{
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        return false;
    return mainConnection().dpy && mainConnection().hasComposite;
}

// Nothing to ask for: the answer is the state.
bool requestScreenCapture() { return screenCaptureAllowed(); }

// The helper maps no window, so a window manager has nothing to show or activate.
void prohibitActivation() {}

// ---- windows, displays, capture ----

bool windowList(std::vector<WindowInfo>& out)
{
    out.clear();
    ListedTurn = 0;
    std::vector<x11::WindowEntry>& entries = Listed;
    if (!mainConnection().dpy || !x11::windowList(mainConnection(), entries))
        return false;
    ListedTurn = Turn;
    // A window that sets no opacity is opaque; the logic reads a missing alpha as invisible
    // (the system it was written for always states one), so it is stated here.
    for (const x11::WindowEntry& e : entries)
        out.push_back({e.ownerPid, e.layer, e.alpha.value_or(1.0),
                       Rect{e.bounds.x, e.bounds.y, e.bounds.w, e.bounds.h}});
    return true;
}

static std::optional<x11::DisplayEntry> displayById(DisplayId display)
{
    if (!mainConnection().dpy)
        return std::nullopt;
    for (const x11::DisplayEntry& e : x11::displays(mainConnection()))
        if (e.id == display)
            return e;
    return std::nullopt;
}

Rect displayBounds(DisplayId display)
{
    std::optional<x11::DisplayEntry> e = displayById(display);
    return e ? Rect{e->bounds.x, e->bounds.y, e->bounds.w, e->bounds.h} : Rect{};
}

std::optional<double> backingScale(DisplayId display)
{
    std::optional<x11::DisplayEntry> e = displayById(display);
    return e ? std::optional<double>(e->scale) : std::nullopt;
}

// Cheap and synchronous on X; answered later on the main thread all the same, as the logic expects.
void queryCaptureContent(std::function<void(const CaptureContent*)> done)
{
    auto content = std::make_shared<CaptureContent>();
    bool ok = mainConnection().dpy != nullptr;
    if (ok && ListedTurn == Turn)
        x11::captureContent(mainConnection(), Listed, content->displays, content->appPids);
    else
        ok = ok && x11::captureContent(mainConnection(), content->displays, content->appPids);
    runOnMainThread([done = std::move(done), content, ok] { done(ok ? content.get() : nullptr); });
}

void capturePixels(const CaptureJob& job, std::function<void(const Pixels*)> done)
{
    if (!captureWorker())
        return runOnMainThread([done = std::move(done)] { done(nullptr); });
    x11::CaptureJob work;
    work.display = job.display;
    work.source = {job.source.x, job.source.y, job.source.w, job.source.h};
    work.width = job.width;
    work.height = job.height;
    work.pid = job.pid;
    CaptureDone[x11::queueCapture(Worker, work)] = std::move(done);
}

// Hands a finished capture to its caller; the buffer stays in result for the next capture.
static void deliverCapture(x11::CaptureResult& result)
{
    auto it = CaptureDone.find(result.ticket);
    if (it == CaptureDone.end())
        return;
    std::function<void(const Pixels*)> done = std::move(it->second);
    CaptureDone.erase(it);
    if (!result.ok)
        return done(nullptr);
    Pixels pixels{result.width, result.height, result.stride, std::move(result.data)};
    done(&pixels);
    result.data = std::move(pixels.data);
}

// Fresh pages cost more than the capture itself here: every buffer goes back to the worker.
static void takeCaptureResults()
{
    x11::CaptureResult result;
    while (x11::takeCaptureResult(Worker, result)) {
        deliverCapture(result);
        x11::recycleCaptureBuffer(Worker, std::move(result.data));
    }
}
