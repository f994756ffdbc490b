// Observing input through XInput2 raw events and telling our own posts apart: an event from a
// device other than XTest's is always the person's; an XTest event is ours when it matches one of
// the next posts remembered for its class (pointer or keyboard), else another XTest client's.
#include "input.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/sync.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "input-state.h"
#include "xkb.h"

namespace x11 {

enum Lane { PointerLane, KeyboardLane, LaneCount };
enum PostKind { Motion, Press, Release };

struct Expectation {
    PostKind kind;
    int detail;  // button or keycode
    int x, y;    // root pixels of a motion
    int64_t userData;
    double deadline;  // 0 until the main loop could have read the event
};

struct IdleCounter {
    XSyncCounter counter;
};

static const double ExpectationLife = 4.0;  // s an armed post waits for its event
static const size_t LookAhead = 8;          // remembered posts an event is compared with
static const int MotionSlack = 1;           // pixels: XTest rounds positions

static int XiOpcode = -1;                               // startObserving
static std::set<int> XtestDevices;                      // readDevices; XTest's slave devices
static std::vector<XSyncCounter> KeyboardIdleCounters;  // readDevices; other keyboards
static std::set<int> ModifierKeycodes;                  // readModifiers
static std::set<int> ButtonsDown;                       // observeEvent; any device's held buttons

// What this process holds on the desktop's input, in one place: the release step gives all of it
// back. Guarded by inputLock(); the keys borrowed for typing are the typing module's part.
struct OwnInput {
    std::deque<Expectation> expected[LaneCount];  // posts; observeEvent takes them off
    std::set<int> buttonsHeld;                    // postButton; pressed, not yet released
    std::set<int> keysHeld;                       // postKeycode; pressed, not yet released
    std::vector<int> modifiersHeld;               // holdModifiers; keycodes, press order
    bool finished = false;                        // releaseEverything; nothing is posted after
};
static OwnInput Own;

std::recursive_mutex& inputLock()
{
    static std::recursive_mutex lock;
    return lock;
}

bool inputFinished()
{
    std::lock_guard<std::recursive_mutex> lock(inputLock());
    return Own.finished;
}

double inputClock()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// ---- devices, counters, modifiers ----

static bool isXtestDevice(Display* dpy, int id, Atom xtestProperty)
{
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XIGetProperty(dpy, id, xtestProperty, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
        Success)
        return false;
    bool yes = data && count > 0 && format == 8 && data[0] != 0;
    if (data)
        XFree(data);
    return yes;
}

static std::vector<XSyncCounter> idleCountersOf(Display* dpy, const std::vector<int>& keyboards)
{
    std::vector<XSyncCounter> out;
    int eventBase, errorBase, n = 0;
    if (!XSyncQueryExtension(dpy, &eventBase, &errorBase) || !XSyncInitialize(dpy, &n, &n))
        return out;
    XSyncSystemCounter* counters = XSyncListSystemCounters(dpy, &n);
    for (int id : keyboards) {
        std::string name = "DEVICEIDLETIME " + std::to_string(id);
        for (int i = 0; i < n; i++)
            if (name == counters[i].name)
                out.push_back(counters[i].counter);
    }
    if (counters)
        XSyncFreeSystemCounterList(counters);
    return out;
}

// The XTest slaves and the idle counters of every other slave keyboard, read again whenever
// devices come or go.
static void readDevices(const Connection& c)
{
    Atom xtestProperty = XInternAtom(c.dpy, "XTEST Device", False);
    int n = 0;
    XIDeviceInfo* devices = XIQueryDevice(c.dpy, XIAllDevices, &n);
    std::vector<int> keyboards;
    XtestDevices.clear();
    for (int i = 0; i < n; i++) {
        const XIDeviceInfo& d = devices[i];
        if (d.use != XISlavePointer && d.use != XISlaveKeyboard && d.use != XIFloatingSlave)
            continue;
        bool xtest = isXtestDevice(c.dpy, d.deviceid, xtestProperty) || strstr(d.name, "XTEST");
        if (xtest)
            XtestDevices.insert(d.deviceid);
        else if (d.use == XISlaveKeyboard)
            keyboards.push_back(d.deviceid);
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    KeyboardIdleCounters = idleCountersOf(c.dpy, keyboards);
}

// A modifier key's press or release is a change of flags, not a key event.
static void readModifiers(const Connection& c)
{
    ModifierKeycodes.clear();
    XModifierKeymap* map = XGetModifierMapping(c.dpy);
    if (!map)
        return;
    for (int i = 0; i < 8 * map->max_keypermod; i++)
        if (map->modifiermap[i])
            ModifierKeycodes.insert(map->modifiermap[i]);
    XFreeModifiermap(map);
}

bool startObserving(const Connection& c)
{
    int event, error, major = 2, minor = 2;
    if (XiOpcode >= 0)
        return true;
    if (!XQueryExtension(c.dpy, "XInputExtension", &XiOpcode, &event, &error) ||
        XIQueryVersion(c.dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        XiOpcode = -1;
        return false;
    }
    unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease, XI_RawKeyPress, XI_RawKeyRelease})
        XISetMask(raw, type);
    unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchy, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw, raw}, {XIAllDevices, sizeof hierarchy, hierarchy}};
    XISelectEvents(c.dpy, c.root, masks, 2);
    readDevices(c);
    readModifiers(c);
    XFlush(c.dpy);
    return true;
}

// ---- remembering our own posts ----

// Without observation no event would ever take a post off its queue: nothing is remembered then.
static void remember(Lane lane, PostKind kind, int detail, int x, int y, int64_t userData)
{
    if (XiOpcode >= 0)
        Own.expected[lane].push_back({kind, detail, x, y, userData, 0});
}

static void dropExpired(std::deque<Expectation>& queue, double t)
{
    while (!queue.empty() && queue.front().deadline != 0 && queue.front().deadline < t)
        queue.pop_front();
}

void armExpectations()
{
    std::lock_guard<std::recursive_mutex> lock(inputLock());
    double t = inputClock();
    for (auto& queue : Own.expected) {
        dropExpired(queue, t);
        for (auto it = queue.rbegin(); it != queue.rend() && it->deadline == 0; ++it)
            it->deadline = t + ExpectationLife;
    }
}

static bool matches(const Expectation& e, PostKind kind, int detail, const XIRawEvent* raw)
{
    if (e.kind != kind)
        return false;
    if (kind != Motion)
        return e.detail == detail;
    // XTest's pointer is absolute in root pixels; a move without both axes is compared by kind.
    if (raw->valuators.mask_len < 1 || !XIMaskIsSet(raw->valuators.mask, 0) || !XIMaskIsSet(raw->valuators.mask, 1))
        return true;
    return std::abs(std::lround(raw->raw_values[0]) - e.x) <= MotionSlack &&
           std::abs(std::lround(raw->raw_values[1]) - e.y) <= MotionSlack;
}

// Our own event when it matches one of the next remembered posts of its class; the posts before
// the match were lost and are dropped with it.
static bool claimOwn(Lane lane, PostKind kind, int detail, const XIRawEvent* raw, int64_t& userData)
{
    auto& queue = Own.expected[lane];
    dropExpired(queue, inputClock());
    for (size_t i = 0; i < queue.size() && i < LookAhead; i++) {
        if (!matches(queue[i], kind, detail, raw))
            continue;
        userData = queue[i].userData;
        queue.erase(queue.begin(), queue.begin() + long(i) + 1);
        return true;
    }
    return false;
}

// ---- classifying raw events ----

static uint32_t motionType()
{
    if (ButtonsDown.count(1))
        return SeenLeftDragged;
    if (ButtonsDown.count(3))
        return SeenRightDragged;
    for (int b : ButtonsDown)
        if (b == 2 || b >= 8)
            return SeenOtherDragged;
    return SeenMoved;
}

static bool isWheel(int button) { return button >= 4 && button <= 7; }

// The logic's type of a raw pointer event; 0 for what it does not observe (a wheel release).
static uint32_t pointerType(int evtype, int button)
{
    if (evtype == XI_RawMotion)
        return motionType();
    bool press = evtype == XI_RawButtonPress;
    if (isWheel(button))
        return press ? uint32_t(SeenScroll) : 0;
    if (button == 1)
        return press ? SeenLeftDown : SeenLeftUp;
    if (button == 3)
        return press ? SeenRightDown : SeenRightUp;
    return press ? SeenOtherDown : SeenOtherUp;
}

static uint32_t keyType(int evtype, int keycode)
{
    if (ModifierKeycodes.count(keycode))
        return SeenFlagsChanged;
    return evtype == XI_RawKeyPress ? SeenKeyDown : SeenKeyUp;
}

static void trackButtons(int evtype, int button)
{
    if (evtype == XI_RawButtonPress && !isWheel(button))
        ButtonsDown.insert(button);
    else if (evtype == XI_RawButtonRelease)
        ButtonsDown.erase(button);
}

static void classifyRaw(const XIRawEvent* raw, std::vector<Observed>& out)
{
    std::lock_guard<std::recursive_mutex> lock(inputLock());
    bool key = raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease;
    PostKind kind = raw->evtype == XI_RawMotion                                           ? Motion
                    : (raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawButtonPress) ? Press
                                                                                          : Release;
    uint32_t type = key ? keyType(raw->evtype, raw->detail) : pointerType(raw->evtype, raw->detail);
    if (!key)
        trackButtons(raw->evtype, raw->detail);
    int64_t userData = 0;
    bool own = XtestDevices.count(raw->sourceid) &&
               claimOwn(key ? KeyboardLane : PointerLane, kind, raw->detail, raw, userData);
    if (type)
        out.push_back({type, own ? userData : 0});
}

bool observeEvent(const Connection& c, XEvent& event, std::vector<Observed>& out)
{
    if (event.type == MappingNotify && event.xmapping.request == MappingModifier) {
        XRefreshKeyboardMapping(&event.xmapping);
        readModifiers(c);
        return false;
    }
    if (XiOpcode < 0 || event.type != GenericEvent || event.xcookie.extension != XiOpcode)
        return false;
    if (!XGetEventData(c.dpy, &event.xcookie))
        return true;
    if (event.xcookie.evtype == XI_HierarchyChanged)
        readDevices(c);
    else
        classifyRaw(static_cast<const XIRawEvent*>(event.xcookie.data), out);
    XFreeEventData(c.dpy, &event.xcookie);
    return true;
}

// ---- idle time and pointer ----

double secondsSinceHardwareKey(const Connection& c)
{
    if (XiOpcode < 0)
        readDevices(c);
    double least = 1e9;
    for (XSyncCounter counter : KeyboardIdleCounters) {
        XSyncValue value;
        if (!XSyncQueryCounter(c.dpy, counter, &value))
            continue;
        double ms = double(XSyncValueHigh32(value)) * 4294967296.0 + double(XSyncValueLow32(value));
        least = std::min(least, ms / 1000);
    }
    return least;
}

bool pointerAt(const Connection& c, double& x, double& y)
{
    int device = 0;
    if (!XIGetClientPointer(c.dpy, None, &device))
        return false;
    ::Window root, child;
    double rootX, rootY, winX, winY;
    XIButtonState buttons{};
    XIModifierState mods;
    XIGroupState group;
    if (!XIQueryPointer(c.dpy, device, c.root, &root, &child, &rootX, &rootY, &winX, &winY, &buttons, &mods, &group))
        return false;
    if (buttons.mask)
        XFree(buttons.mask);
    double ox, oy;
    globalOrigin(c, ox, oy);
    x = rootX - ox;
    y = rootY - oy;
    return true;
}

// ---- posting ----

bool canPost(const Connection& c)
{
    static int known = -1;
    if (known < 0) {
        int event, error, major, minor;
        known = c.dpy && XTestQueryExtension(c.dpy, &event, &error, &major, &minor);
        if (known)
            XTestGrabControl(c.dpy, True);
    }
    return known == 1;
}

// Posting locks the input state; after the release step nothing is posted any more.
using Lock = std::lock_guard<std::recursive_mutex>;

void postMotion(const Connection& c, double x, double y, int64_t userData)
{
    Lock lock(inputLock());
    if (Own.finished || !canPost(c))
        return;
    double ox, oy;
    globalOrigin(c, ox, oy);
    int rx = int(std::lround(x + ox)), ry = int(std::lround(y + oy));
    remember(PointerLane, Motion, 0, rx, ry, userData);
    XTestFakeMotionEvent(c.dpy, -1, rx, ry, CurrentTime);
}

void postButton(const Connection& c, int button, bool down, int64_t userData)
{
    Lock lock(inputLock());
    if (Own.finished || !canPost(c))
        return;
    remember(PointerLane, down ? Press : Release, button, 0, 0, userData);
    XTestFakeButtonEvent(c.dpy, unsigned(button), down, CurrentTime);
    if (down && !isWheel(button))
        Own.buttonsHeld.insert(button);
    else
        Own.buttonsHeld.erase(button);
}

void postKeycode(const Connection& c, int keycode, bool down, int64_t userData)
{
    Lock lock(inputLock());
    if (Own.finished || !canPost(c) || keycode <= 0)
        return;
    remember(KeyboardLane, down ? Press : Release, keycode, 0, 0, userData);
    XTestFakeKeyEvent(c.dpy, unsigned(keycode), down, CurrentTime);
    if (down)
        Own.keysHeld.insert(keycode);
    else
        Own.keysHeld.erase(keycode);
}

bool buttonHeld()
{
    Lock lock(inputLock());
    return !Own.buttonsHeld.empty();
}

// The keys that stand for each modifier, found by what they do (with Control and Caps Lock
// swapped, Control is where Caps Lock was), in pressing order.
static const struct {
    unsigned long name;
    unsigned long keysyms[3];
} ModifierKeys[] = {
    {XK_Control_L, {XK_Control_L, XK_Control_R}},
    {XK_Alt_L, {XK_Alt_L, XK_Alt_R, XK_Meta_L}},
    {XK_Shift_L, {XK_Shift_L, XK_Shift_R}},
};

// Command becomes Control: applications here take Control for the shortcuts the host sends with
// Command (copy, the address bar, find), while Super alone, or with L, opens the overview or locks
// the screen on most desktops. Command and Control together are one Control. Fn has no X keycode.
std::vector<unsigned long> modifierKeysyms(uint64_t flags)
{
    std::vector<unsigned long> keysyms;
    if (flags & (FlagCommand | FlagControl))
        keysyms.push_back(XK_Control_L);
    if (flags & FlagAlternate)
        keysyms.push_back(XK_Alt_L);
    if (flags & FlagShift)
        keysyms.push_back(XK_Shift_L);
    return keysyms;
}

static std::vector<int> modifierKeycodes(const Connection& c, uint64_t flags)
{
    std::vector<int> keycodes;
    Keyboard k;
    std::vector<unsigned long> wanted = modifierKeysyms(flags);
    if (wanted.empty() || !readKeyboard(c, k))
        return keycodes;
    for (const auto& m : ModifierKeys) {
        if (std::find(wanted.begin(), wanted.end(), m.name) == wanted.end())
            continue;
        int keycode = 0;
        for (unsigned long sym : m.keysyms)
            if (!keycode && sym)
                keycode = keycodeOfKeysym(k, sym);
        if (keycode)
            keycodes.push_back(keycode);
    }
    return keycodes;
}

void holdModifiers(const Connection& c, uint64_t flags, int64_t userData)
{
    Lock lock(inputLock());
    std::vector<int> wanted = modifierKeycodes(c, flags);
    std::vector<int>& held = Own.modifiersHeld;
    for (size_t i = held.size(); i-- > 0;)
        if (std::find(wanted.begin(), wanted.end(), held[i]) == wanted.end()) {
            postKeycode(c, held[i], false, userData);
            held.erase(held.begin() + long(i));
        }
    for (int keycode : wanted)
        if (std::find(held.begin(), held.end(), keycode) == held.end()) {
            postKeycode(c, keycode, true, userData);
            held.push_back(keycode);
        }
}

// Buttons first (a drag ends where it is), then keys, modifiers last. The releases are our own
// posts like any other, so a reader of the events still knows them as ours.
void releaseHeld(const Connection& c)
{
    Lock lock(inputLock());
    if (!c.dpy || Own.finished)
        return;
    for (int button : std::set<int>(Own.buttonsHeld))
        postButton(c, button, false, 0);
    std::set<int> modifiers(Own.modifiersHeld.begin(), Own.modifiersHeld.end());
    for (int keycode : std::set<int>(Own.keysHeld))
        if (!modifiers.count(keycode))
            postKeycode(c, keycode, false, 0);
    for (auto it = Own.modifiersHeld.rbegin(); it != Own.modifiersHeld.rend(); ++it)
        postKeycode(c, *it, false, 0);
    Own.modifiersHeld.clear();
}

void finishInput(const Connection& c)
{
    Lock lock(inputLock());
    if (!c.dpy || Own.finished)
        return;
    Own.finished = true;
    XSync(c.dpy, False);
}

void flushPosts(const Connection& c)
{
    if (c.dpy)
        XFlush(c.dpy);
}

}  // namespace x11
