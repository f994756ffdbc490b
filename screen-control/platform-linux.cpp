// The platform layer on Linux, first form: the process parts (clock, sleeps, poll main loop with its
// tick, the standard-input reader thread, the main-thread queue, the parent check, exit) are real;
// the desktop parts answer as a machine without accessibility, capture, applications or input
// observation until the X11 / AT-SPI backend replaces them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "linux/loop.h"
#include "platform.h"

static const pid_t StartParent = getppid();         // program start; the parent that started us
static int TimerFd = -1;                            // startRepeatingTimer
static int WakeFd = -1;                             // wakeFd: queued work is waiting
static void (*OnTick)();                            // startRepeatingTimer
static void (*OnChunk)(std::string_view);           // startReadingStdin
static std::mutex QueueLock;                        // guards Queue
static std::deque<std::function<void()>> Queue;     // runOnMainThread; drained by runMainLoop
static std::vector<std::function<bool(XEvent&)>> XEventHandlers;  // addXEventHandler
static std::vector<LoopSource> LoopSources;         // addLoopSource

// ---- time ----

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void sleepFor(double seconds)
{
    if (!(seconds > 0))
        return;
    timespec left;
    left.tv_sec = static_cast<time_t>(seconds);
    left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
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
    itimerspec spec{};
    spec.it_interval.tv_sec = static_cast<time_t>(interval);
    spec.it_interval.tv_nsec = static_cast<long>(std::fmod(interval, 1.0) * 1e9);
    spec.it_value = spec.it_interval;
    timerfd_settime(TimerFd, 0, &spec, nullptr);
}

// Blocking reads, so that the end of input is seen at once even while the main thread sleeps
// inside a handler; a read on the main thread would notice it only after the handler returns.
static void readUntilEnd()
{
    static char buffer[65536];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            endProcess(0);
        std::string chunk(buffer, static_cast<size_t>(n));
        runOnMainThread([chunk = std::move(chunk)] { OnChunk(chunk); });
    }
}

void startReadingStdin(void (*onChunk)(std::string_view))
{
    OnChunk = onChunk;
    std::thread(readUntilEnd).detach();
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
    static bool opened = [] { return x11::openConnection(connection); }();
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

void runMainLoop()
{
    enum { WorkSlot, TickSlot };
    std::vector<pollfd> slots;
    std::vector<size_t> sourceStart(LoopSources.size() + 1);
    for (;;) {
        Display* dpy = mainConnection().dpy;
        if (dpy)
            drainXEvents(dpy);
        slots.assign({{wakeFd(), POLLIN, 0}, {TimerFd, POLLIN, 0}, {dpy ? ConnectionNumber(dpy) : -1, POLLIN, 0}});
        int timeoutMs = -1;
        sourceStart.resize(LoopSources.size() + 1);
        for (size_t i = 0; i < LoopSources.size(); i++) {
            sourceStart[i] = slots.size();
            LoopSources[i].prepare(slots, timeoutMs);
        }
        sourceStart[LoopSources.size()] = slots.size();
        if (poll(slots.data(), slots.size(), timeoutMs) == -1) {
            if (errno == EINTR)
                continue;
            endProcess(1);
        }
        if (slots[WorkSlot].revents)
            runQueuedWork();
        if (slots[TickSlot].revents)
            runTick();
        for (size_t i = 0; i < LoopSources.size(); i++)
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

void endProcess(int status)
{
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

std::vector<RunningApp> runningApps() { return {}; }

std::optional<RunningApp> findApp(std::string_view) { return std::nullopt; }

pid_t frontmostPid() { return 0; }

bool appRunning(pid_t) { return false; }

void activateApp(pid_t) {}

// ---- permissions and serve-mode set-up ----

bool accessibilityTrusted(bool) { return false; }

bool screenCaptureAllowed() { return false; }

bool requestScreenCapture() { return false; }

void prohibitActivation() {}

// ---- windows, displays, capture ----

bool windowList(std::vector<WindowInfo>& out)
{
    out.clear();
    return false;
}

Rect displayBounds(DisplayId) { return {}; }

std::optional<double> backingScale(DisplayId) { return std::nullopt; }

void queryCaptureContent(std::function<void(const CaptureContent*)> done)
{
    runOnMainThread([done = std::move(done)] { done(nullptr); });
}

void capturePixels(const CaptureJob&, std::function<void(const Pixels*)> done)
{
    runOnMainThread([done = std::move(done)] { done(nullptr); });
}
