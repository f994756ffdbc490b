// The platform layer's main loop on a thread of a test program, with the taps recording what they
// see, and helpers that act as the helper's keyboard action does.
#include "input-harness.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "keymap.h"
#include "linux/loop.h"
#include "platform.h"
#include "x11.h"

static ScopedDesktop* Scoped;             // startInputHarness
static std::atomic<bool> Ending;          // stopInputHarness: the server's loss is expected
static std::mutex TapLock;                // guards TapEvents
static std::vector<TapRecord> TapEvents;  // onTap; takeTapEvents

static void onTap(uint32_t type, int64_t userData)
{
    std::lock_guard<std::mutex> lock(TapLock);
    TapEvents.push_back({type, userData});
}

// Once the desktop is stopped the loop thread loses its server: it then waits for the end of
// the program; any other loss fails the test program loudly.
static void serverLost()
{
    if (!Ending) {
        fprintf(stderr, "the X server went away\n");
        _exit(99);
    }
    for (;;)
        pause();
}

static void pauseSeconds(double s)
{
    timespec t{time_t(s), long((s - double(time_t(s))) * 1e9)};
    nanosleep(&t, nullptr);
}

bool startInputHarness(std::string& why)
{
    Scoped = new ScopedDesktop();
    if (!Scoped->started) {
        why = Scoped->desktop.error;
        return false;
    }
    useDesktopHere(Scoped->desktop);
    x11::setServerLostHandler(serverLost);
    // Set up before the loop runs, as the helper does: the loop's sources are fixed by then.
    startPlatform();
    createEventSource();
    constexpr uint64_t mouse = 0x24000FE, keys = 0x1400;
    Tap mouseTap = createListenTap(mouse, onTap), keyTap = createListenTap(keys, onTap);
    enableTap(mouseTap);
    enableTap(keyTap);
    std::thread([] { runMainLoop(); }).detach();
    bool ok = mouseTap && keyTap;
    why = ok ? "" : "the taps were refused";
    return ok;
}

void stopInputHarness()
{
    Ending = true;
    delete Scoped;
    Scoped = nullptr;
}

Desktop& harnessDesktop() { return Scoped->desktop; }

void onLoop(const std::function<void()>& work)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    runOnMainThread([&] {
        work();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

// The server turns XTest requests into events on its next input round, and a pointer frozen by
// the window manager's click grab lets its events go only when the window manager has caught up:
// events are collected until none came for 0.3 s (at most 20 s).
std::vector<TapRecord> takeTapEvents()
{
    size_t seen = size_t(-1);
    for (double waited = 0; waited < 20; waited += 0.3) {
        pauseSeconds(0.3);
        onLoop([] { XSync(mainConnection().dpy, False); });
        onLoop([] {});
        std::lock_guard<std::mutex> lock(TapLock);
        if (TapEvents.size() == seen)
            break;
        seen = TapEvents.size();
    }
    std::lock_guard<std::mutex> lock(TapLock);
    return std::exchange(TapEvents, {});
}

static long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t paren = stat.rfind(')');
    unsigned long user = 0, system = 0;
    if (paren == std::string::npos ||
        sscanf(stat.c_str() + paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return -1;
    return long(user + system);
}

bool waitForKeysGivenBack(double seconds)
{
    for (double waited = 0; waited < seconds; waited += 0.05) {
        bool back = false;
        onLoop([&] { back = x11::restoreDue() < 0; });
        if (back)
            return true;
        pauseSeconds(0.05);
    }
    return false;
}

bool waitForWindowManagerIdle(double seconds)
{
    pid_t wm = 0;
    for (const DesktopChild& child : harnessDesktop().children)
        if (child.name == "openbox")
            wm = child.pid;
    long ticks = cpuTicks(wm);
    for (double waited = 0; waited < seconds; waited += 0.2) {
        pauseSeconds(0.2);
        long again = cpuTicks(wm);
        if (again == ticks)
            return true;
        ticks = again;
    }
    return false;
}

static bool isHighSurrogate(char16_t u) { return (u & 0xFC00) == 0xD800; }

// With a group that types no ASCII current, the keyboard action types under the first group that
// does and locks the old one again afterwards.
void typeLikeTheHelper(const std::u16string& text, int64_t userData)
{
    onLoop([&] {
        InputSource current = currentInputSource();
        InputSource ascii = current && sourceKind(current) == SourceKind::InputMethod ? asciiCapableLayout() : 0;
        if (ascii) {
            selectInputSource(ascii);
            sleepFor(0.06);
        }
        for (size_t i = 0; i < text.size();) {
            size_t n = std::min<size_t>(16, text.size() - i);
            if (i + n < text.size() && isHighSurrogate(text[i + n - 1]))
                n--;
            KeyEvent e;
            e.userData = userData;
            e.text = text.substr(i, n);
            postKey(e);
            e.down = false;
            postKey(e);
            sleepFor(0.012);
            i += n;
        }
        endTyping();
        if (ascii) {
            sleepFor(0.04);
            selectInputSource(current);
        }
    });
}

std::string waitForNameText(const std::string& expected, double seconds)
{
    const std::string& log = harnessDesktop().fixtureLog;
    std::string text;
    for (double waited = 0; (text = lastLineAfter(log, "changed name ")) != expected && waited < seconds;
         waited += 0.05)
        pauseSeconds(0.05);
    return text;
}

void clearNameField(int64_t userData)
{
    onLoop([&] {
        for (auto [key, flags] : {std::pair{0x00, 0x40000}, std::pair{0x33, 0}}) {
            KeyEvent e;
            e.virtualKey = uint16_t(key);
            e.flags = uint64_t(flags);
            e.userData = userData;
            postKey(e);
            e.down = false;
            postKey(e);
        }
    });
    waitForNameText("", 2);
}

std::u16string utf16(const std::string& utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len && i + k < utf8.size(); k++)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += size_t(len);
        if (cp >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}
