// The platform layer on GNOME on Wayland: applications, windows, displays, capture, posted input,
// the person's input and hit tests answered by the desktop library's GNOME Wayland desktop.
//
// Translations made here: the logic's points are the compositor's global pixels less the primary
// monitor's origin (the logic's main display starts at 0,0), one point per pixel (the compositor
// lays windows out in pixels); display ids are monitor indexes plus one; virtual keys become
// evdev codes by their place on the keyboard; buttons become evdev buttons; a line of scroll is one
// wheel click. The person's input has no event stream on Wayland: the listen taps are fed by a
// poll of the compositor's idle time, which reports someone else's input as one mouse move.
#include "backend.h"

#include "keymap.h"
#include "linux/loop.h"
#include "session-kind.h"

#include <linux/input-event-codes.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

static GnomeWaylandDesktop* Desktop;  // gnomeDesktop; lives until the process ends
static std::once_flag DesktopOpened;

bool onGnomeWayland()
{
    static const bool gnome = sessionKindHere() == SessionKind::GnomeWayland;
    return gnome;
}

// What the input session holds is given back as the process ends, from whichever thread ends it.
static void releaseGnomeDesktop() { Desktop->releaseInput(); }

GnomeWaylandDesktop& gnomeDesktop()
{
    std::call_once(DesktopOpened, [] {
        Desktop = new GnomeWaylandDesktop;
        std::string error;
        Desktop->open("", error);  // without a bus every answer is "nothing here"
        if (GnomeWaylandDesktop::portalChosenInEnvironment())
            Desktop->choosePortal();
        giveBackOnEnding(releaseGnomeDesktop);
    });
    return *Desktop;
}

namespace gnome {

// The monitors, read once per loop turn: a capture asks for them several times in one turn.
static TurnCache<std::vector<shellwindows::Monitor>> Monitors;
// The last window list: the capture's content query comes in the same turn, right after the
// logic's own list.
static TurnCache<std::vector<shellwindows::Window>> Listed;

static const std::vector<shellwindows::Monitor>& monitors()
{
    return Monitors.get([] { return gnomeDesktop().monitors(); });
}

// Where the logic's 0,0 lies in the compositor's global pixels.
static shellwindows::Rect primary()
{
    for (const shellwindows::Monitor& m : monitors())
        if (m.primary)
            return m.bounds;
    return {};
}

static const std::vector<shellwindows::Window>& listed()
{
    return Listed.get([] {
        std::vector<shellwindows::Window> windows;
        std::string error;
        gnomeDesktop().windows(windows, error);
        return windows;
    });
}

// ---- applications ----

static RunningApp appFrom(const apps::AppEntry& e)
{
    return {e.pid, e.bundleId, e.name, e.bundlePath, e.category, e.regular, e.active};
}

std::vector<RunningApp> runningApps()
{
    std::vector<RunningApp> out;
    for (const apps::AppEntry& e : gnomeDesktop().runningApps())
        out.push_back(appFrom(e));
    return out;
}

std::optional<RunningApp> findApp(std::string_view bundleId)
{
    for (const apps::AppEntry& e : gnomeDesktop().runningApps())
        if (e.bundleId == bundleId)
            return appFrom(e);
    return std::nullopt;
}

pid_t frontmostPid() { return gnomeDesktop().frontmostPid(); }

void activateApp(pid_t pid) { gnomeDesktop().activate(pid); }

// ---- permissions ----

// Accessibility is the bus; input and the windows it aims at need the compositor's remote-desktop
// interface and our extension, without which no click could be placed.
bool accessibilityTrusted(bool)
{
    GnomeWaylandDesktop& d = gnomeDesktop();
    return d.extensionAnswers() && d.canPost();
}

// Captures need the screen-cast interface (through the portal: the person's kept consent) and the
// extension's windows.
bool screenCaptureAllowed()
{
    GnomeWaylandDesktop& d = gnomeDesktop();
    return d.extensionAnswers() && d.canCapture();
}

// Through the portal, the person is asked for the screen cast when no consent is kept.
bool requestScreenCapture()
{
    GnomeWaylandDesktop& d = gnomeDesktop();
    return d.extensionAnswers() && d.requestCapture();
}

// Through the portal, the person is asked for every new input session (portal 1.16 keeps no
// remote-desktop consent); the compositor's own session is already open from the check.
bool startInputSession()
{
    std::string error;
    return gnomeDesktop().openInputSession(error);
}

// ---- windows and displays ----

// The compositor's window types as the logic's layers: 0 for what a person works in, higher for
// what floats above it (as the X11 backend reads them from the window type).
static int layerOf(const std::string& type)
{
    static const char* const Floating[] = {"popup_menu",   "dropdown_menu", "combo",         "tooltip",
                                           "notification", "dnd",           "override_other"};
    if (type == "dock")
        return 20;
    if (std::find(std::begin(Floating), std::end(Floating), type) != std::end(Floating))
        return 101;
    return 0;
}

bool windowList(std::vector<WindowInfo>& out)
{
    out.clear();
    Listed.forget();
    std::vector<shellwindows::Window> windows;
    std::string error;
    if (!gnomeDesktop().windows(windows, error))
        return false;
    Listed.keep(std::move(windows));
    shellwindows::Rect origin = primary();
    for (const shellwindows::Window& w : Listed.last()) {
        if (!w.shown || w.type == "desktop")
            continue;
        const shellwindows::Rect& f = w.frame;
        out.push_back({w.pid, layerOf(w.type), 1.0,
                       Rect{double(f.x - origin.x), double(f.y - origin.y), double(f.width), double(f.height)}});
    }
    return true;
}

static std::optional<shellwindows::Monitor> monitorById(DisplayId display)
{
    for (const shellwindows::Monitor& m : monitors())
        if (DisplayId(m.index + 1) == display)
            return m;
    return std::nullopt;
}

Rect displayBounds(DisplayId display)
{
    std::optional<shellwindows::Monitor> m = monitorById(display);
    shellwindows::Rect origin = primary();
    if (!m)
        return {};
    return {double(m->bounds.x - origin.x), double(m->bounds.y - origin.y), double(m->bounds.width),
            double(m->bounds.height)};
}

std::optional<double> backingScale(DisplayId display)
{
    return monitorById(display) ? std::optional<double>(1.0) : std::nullopt;
}

// ---- capture ----

void queryCaptureContent(std::function<void(const CaptureContent*)> done)
{
    auto content = std::make_shared<CaptureContent>();
    for (const shellwindows::Monitor& m : monitors())
        content->displays.push_back(DisplayId(m.index + 1));
    for (const shellwindows::Window& w : listed())
        if (w.shown && w.pid > 0 &&
            std::find(content->appPids.begin(), content->appPids.end(), w.pid) == content->appPids.end())
            content->appPids.push_back(w.pid);
    bool ok = !content->displays.empty();
    runOnMainThread([done = std::move(done), content, ok] { done(ok ? content.get() : nullptr); });
}

// Captures run in order on a thread of their own: a copy waits, bounded, for a frame drawn after
// our last input, and the main loop goes on meanwhile (the title is read, the person watched).
// Each result is answered on the main thread, as the logic expects.
struct CaptureWork {
    pid_t pid;
    double x, y, w, h;
    int width, height;
    std::vector<shellwindows::Window> listed;  // as the logic listed them, a turn or so earlier
    std::function<void(const Pixels*)> done;
};

static std::mutex CaptureLock;
static std::condition_variable CaptureQueued;
static std::deque<CaptureWork> CaptureQueue;

static void captureThread()
{
    for (;;) {
        std::unique_lock<std::mutex> lock(CaptureLock);
        CaptureQueued.wait(lock, [] { return !CaptureQueue.empty(); });
        CaptureWork work = std::move(CaptureQueue.front());
        CaptureQueue.pop_front();
        lock.unlock();
        auto pixels = std::make_shared<Pixels>();
        pixels->width = work.width;
        pixels->height = work.height;
        std::string error;
        bool ok =
            gnomeDesktop().captureApp(work.pid, work.x, work.y, work.w, work.h, work.width, work.height, pixels->data,
                                      pixels->stride, error, work.listed.empty() ? nullptr : &work.listed);
        runOnMainThread([done = std::move(work.done), pixels, ok] { done(ok ? pixels.get() : nullptr); });
    }
}

void capturePixels(const CaptureJob& job, std::function<void(const Pixels*)> done)
{
    std::optional<shellwindows::Monitor> m = monitorById(job.display);
    if (!m)
        return runOnMainThread([done = std::move(done)] { done(nullptr); });
    static std::once_flag started;
    std::call_once(started, [] { std::thread(captureThread).detach(); });
    const std::vector<shellwindows::Window>* listed = Listed.fresh(1);
    std::lock_guard<std::mutex> lock(CaptureLock);
    CaptureQueue.push_back({job.pid, double(m->bounds.x) + job.source.x, double(m->bounds.y) + job.source.y,
                            job.source.w, job.source.h, job.width, job.height,
                            listed ? *listed : std::vector<shellwindows::Window>{}, std::move(done)});
    CaptureQueued.notify_one();
}

// ---- the person's input: the idle time polled ----

struct TapEntry {
    uint64_t mask = 0;
    TapCallback onEvent = nullptr;
    bool enabled = false;
};

static std::vector<TapEntry> Taps;  // createListenTap; index + 1 is the Tap
// How often the idle time is asked: one bus call of about a millisecond.
static const unsigned PollMs = 50;

static gboolean pollPerson(gpointer)
{
    std::optional<bool> moved = gnomeDesktop().personMoved();
    if (moved && *moved) {
        for (const TapEntry& tap : Taps)
            if (tap.enabled && (tap.mask & eventBit(MouseMoved)))
                return tap.onEvent(MouseMoved, 0), G_SOURCE_CONTINUE;
        for (const TapEntry& tap : Taps)
            if (tap.enabled && (tap.mask & eventBit(KeyDown)))
                return tap.onEvent(KeyDown, 0), G_SOURCE_CONTINUE;
    }
    return G_SOURCE_CONTINUE;
}

Tap createListenTap(uint64_t mask, TapCallback onEvent)
{
    GnomeWaylandDesktop& d = gnomeDesktop();
    if (!d.bus())
        return 0;
    if (Taps.empty()) {
        d.watchPerson();
        g_timeout_add(PollMs, pollPerson, nullptr);
    }
    Taps.push_back({mask, onEvent, false});
    return Tap(Taps.size());
}

void enableTap(Tap tap)
{
    if (tap >= 1 && size_t(tap) <= Taps.size())
        Taps[size_t(tap) - 1].enabled = true;
}

Point pointerLocation()
{
    int x = 0, y = 0;
    if (!gnomeDesktop().pointer(x, y))
        return {};
    shellwindows::Rect origin = primary();
    return {double(x - origin.x), double(y - origin.y)};
}

// ---- posting ----

static uint32_t evdevButton(const MouseEvent& e)
{
    switch (e.type) {
    case LeftMouseDown:
    case LeftMouseUp:
        return BTN_LEFT;
    case RightMouseDown:
    case RightMouseUp:
        return BTN_RIGHT;
    default:
        return e.button == ButtonRight ? BTN_RIGHT : e.button == ButtonCenter ? BTN_MIDDLE : BTN_LEFT;
    }
}

static bool isPress(uint32_t type) { return type == LeftMouseDown || type == RightMouseDown || type == OtherMouseDown; }

static bool isRelease(uint32_t type) { return type == LeftMouseUp || type == RightMouseUp || type == OtherMouseUp; }

// As on X11: a button event happens where it says, and modifier keys stay down while a button we
// pressed is held, so a drag keeps its modifiers.
void postMouse(const MouseEvent& event)
{
    GnomeWaylandDesktop& d = gnomeDesktop();
    std::string error;
    if (event.flags || !d.buttonHeld())
        d.holdModifiers(event.flags.value_or(0), error);
    d.moveTo(event.at.x, event.at.y, error);
    if (isPress(event.type) || isRelease(event.type))
        d.button(evdevButton(event), isPress(event.type), error);
    if (!d.buttonHeld())
        d.holdModifiers(0, error);
}

bool postScroll(const ScrollEvent& event)
{
    GnomeWaylandDesktop& d = gnomeDesktop();
    std::string error;
    bool ok = d.holdModifiers(event.flags, error) && d.scroll(event.vertical, event.horizontal, error);
    d.holdModifiers(0, error);
    return ok;
}

// A key event with text types the text on its key-down (keys for what the layout has, a paste
// for the rest); its key-up adds nothing, as on X11. Text that cannot be typed posts nothing and
// fails, so the caller answers an error rather than ok.
bool postKey(const KeyEvent& event)
{
    if (!event.text.empty()) {
        if (!event.down)
            return true;
        gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(event.text.data()), glong(event.text.size()),
                                      nullptr, nullptr, nullptr);
        std::string error;
        bool ok = utf8 && gnomeDesktop().typeText(utf8, error);
        g_free(utf8);
        return ok;
    }
    int code = x11::evdevOfVirtualKey(event.virtualKey);
    if (!code)
        return false;
    GnomeWaylandDesktop& d = gnomeDesktop();
    std::string error;
    bool ok = (!event.down || d.holdModifiers(event.flags, error)) && d.key(uint32_t(code), event.down, error);
    if (!event.down)
        d.holdModifiers(0, error);
    return ok;
}

// ---- accessibility ----

Element elementAt(float x, float y, Element (*wrap)(atspi::Ref object))
{
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6)
        return nullptr;
    shellwindows::Rect origin = primary();
    return wrap(gnomeDesktop().objectAt(int(std::floor(x)) + origin.x, int(std::floor(y)) + origin.y));
}

}  // namespace gnome
