// The platform layer on Linux, process part: the clock, sleeps, the one poll() main loop with its
// tick, the standard-input reader thread, the main-thread queue, ending signals, the parent check,
// output and exit. The desktop's parts hook into the loop through loop.h.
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

#include "glib-poll.h"
#include "input.h"
#include "loop.h"
#include "platform.h"

static pid_t StartParent;                                         // startProcessParts; the parent that started us
static int SignalPipe[2] = {-1, -1};                              // catchEndingSignals; the handler writes the signal
static int ParentFd = -1;                                         // catchEndingSignals; readable once the parent ended
static std::atomic<bool> ConnectionOpened;                        // mainConnection
static int TimerFd = -1;                                          // startRepeatingTimer
static int WakeFd = -1;                                           // wakeFd: queued work is waiting
static void (*OnTick)();                                          // startRepeatingTimer
static void (*OnChunk)(std::string_view);                         // startReadingStdin
static std::atomic<size_t> Unhandled;                             // stdin bytes queued: reader adds, main thread takes
static int RoomFd = -1;                                           // startReadingStdin; the main thread handled a chunk
static std::mutex QueueLock;                                      // guards Queue
static std::deque<std::function<void()>> Queue;                   // runOnMainThread; drained by runMainLoop
static std::vector<std::function<bool(XEvent&)>> XEventHandlers;  // addXEventHandler
static std::vector<LoopSource> LoopSources;                       // addLoopSource
static uint64_t Turn = 0;                                         // runMainLoop's turns, counted from 1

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
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
    ParentFd = static_cast<int>(syscall(SYS_pidfd_open, StartParent, 0));
}

static std::atomic<void (*)()> PartGiveBack;  // giveBackOnEnding

void giveBackOnEnding(void (*giveBack)()) { PartGiveBack = giveBack; }

static void giveBackPart()
{
    if (void (*giveBack)() = PartGiveBack.load())
        giveBack();
}

static void endOnSignal()
{
    unsigned char sig = SIGTERM;
    (void)!read(SignalPipe[0], &sig, 1);
    giveBackPart();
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

void addXEventHandler(std::function<bool(XEvent&)> onEvent) { XEventHandlers.push_back(std::move(onEvent)); }

void addLoopSource(LoopSource source) { LoopSources.push_back(std::move(source)); }

static std::vector<std::function<void()>> LoopStarts;  // whenLoopStarts

void whenLoopStarts(std::function<void()> start) { LoopStarts.push_back(std::move(start)); }

uint64_t loopTurn() { return Turn; }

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
    enum { WorkSlot, TickSlot, XSlot, SignalSlot };
    catchEndingSignals();
    std::set_terminate([] { endProcess(1); });
    Display* dpy = mainConnection().dpy;
    for (auto& start : LoopStarts)
        start();
    // The accessibility library and the session bus clients queue their work here.
    glib::ContextPoll context;
    std::vector<pollfd> slots;
    std::vector<size_t> sourceStart;
    for (Turn = 1;; Turn++) {
        if (dpy)
            drainXEvents(dpy);
        slots.assign({{wakeFd(), POLLIN, 0},
                      {TimerFd, POLLIN, 0},
                      {dpy ? ConnectionNumber(dpy) : -1, POLLIN, 0},
                      {SignalPipe[0], POLLIN, 0}});
        int timeoutMs = -1;
        // Work run during this turn may add sources; only those prepared now are dispatched.
        size_t prepared = LoopSources.size();
        sourceStart.resize(prepared + 2);
        for (size_t i = 0; i < prepared; i++) {
            sourceStart[i] = slots.size();
            LoopSources[i].prepare(slots, timeoutMs);
        }
        sourceStart[prepared] = slots.size();
        context.prepare(slots, timeoutMs);
        sourceStart[prepared + 1] = slots.size();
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
        auto slotsOf = [&](size_t i) {
            return std::span<const pollfd>(slots.data() + sourceStart[i], sourceStart[i + 1] - sourceStart[i]);
        };
        for (size_t i = 0; i < prepared; i++)
            LoopSources[i].dispatch(slotsOf(i));
        context.dispatch(slotsOf(prepared));
    }
}

void writeOutputLine(std::string_view line)
{
    static const bool pipeIgnored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)pipeIgnored;
    // A capture's reply is a few hundred kilobytes. In a pipe of the default 64 KiB the loop would
    // sit in this write until the host had read most of it, person's input unseen meanwhile; a
    // pipe of 1 MiB takes it whole. Where the system refuses, the write simply waits as before.
    static const bool roomy = [] { return fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20) > 0; }();
    (void)roomy;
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
    giveBackPart();
    if (ConnectionOpened)
        x11::releaseEverything(mainConnection());
    _exit(status);
}

// ---- the parent ----

void startProcessParts() { StartParent = getppid(); }

// A subreaper adopts an orphan instead of init, so getppid() never becomes 1: any change from the
// parent seen at program start means the parent has gone.
pid_t parentPid()
{
    pid_t parent = getppid();
    return parent == StartParent ? parent : 1;
}
