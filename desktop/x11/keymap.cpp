// Keycodes of virtual keys and keysyms, and Unicode typing. Each typing call reads the keyboard
// afresh (a fraction of a millisecond), so a layout switched meanwhile is typed correctly.
// Characters the layout lacks are bound to borrowed keys, many in one keymap change: every change
// makes every client re-read the keymap, and a client reads it lazily, at its next key event, so
// a borrowed key is rebound only after the application in front has read its last press.
#include "keymap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "client-backlog.h"
#include "input-state.h"
#include "input.h"
#include "typing-plan.h"
#include "xkb.h"

namespace x11 {

// Virtual key number → evdev code (X keycode = evdev + 8 on an evdev keymap) and the keysym of
// the key on a US layout, for keymaps that number keys otherwise. evdev 0: no equivalent. The
// Command keys are Control keys here, as the Command flag is: Super belongs to the desktop.
struct VirtualKey {
    uint16_t evdev;
    KeySym usSym;
};

// clang-format off: eight keys a row, in the order of the virtual key numbers
static const VirtualKey VirtualKeys[128] = {
    {30, XK_a},
    {31, XK_s},
    {32, XK_d},
    {33, XK_f},
    {35, XK_h},
    {34, XK_g},
    {44, XK_z},
    {45, XK_x},
    {46, XK_c},
    {47, XK_v},
    {86, XK_section},
    {48, XK_b},
    {16, XK_q},
    {17, XK_w},
    {18, XK_e},
    {19, XK_r},
    {21, XK_y},
    {20, XK_t},
    {2, XK_1},
    {3, XK_2},
    {4, XK_3},
    {5, XK_4},
    {7, XK_6},
    {6, XK_5},
    {13, XK_equal},
    {10, XK_9},
    {8, XK_7},
    {12, XK_minus},
    {9, XK_8},
    {11, XK_0},
    {27, XK_bracketright},
    {24, XK_o},
    {22, XK_u},
    {26, XK_bracketleft},
    {23, XK_i},
    {25, XK_p},
    {28, XK_Return},
    {38, XK_l},
    {36, XK_j},
    {40, XK_apostrophe},
    {37, XK_k},
    {39, XK_semicolon},
    {43, XK_backslash},
    {51, XK_comma},
    {53, XK_slash},
    {49, XK_n},
    {50, XK_m},
    {52, XK_period},
    {15, XK_Tab},
    {57, XK_space},
    {41, XK_grave},
    {14, XK_BackSpace},
    {0, 0},
    {1, XK_Escape},
    {97, XK_Control_R},
    {29, XK_Control_L},
    {42, XK_Shift_L},
    {58, XK_Caps_Lock},
    {56, XK_Alt_L},
    {29, XK_Control_L},
    {54, XK_Shift_R},
    {100, XK_Alt_R},
    {97, XK_Control_R},
    {0, 0},
    {187, XK_F17},
    {83, XK_KP_Decimal},
    {0, 0},
    {55, XK_KP_Multiply},
    {0, 0},
    {78, XK_KP_Add},
    {0, 0},
    {69, XK_Num_Lock},
    {115, 0x1008FF13},
    {114, 0x1008FF11},
    {113, 0x1008FF12},
    {98, XK_KP_Divide},
    {96, XK_KP_Enter},
    {0, 0},
    {74, XK_KP_Subtract},
    {188, XK_F18},
    {189, XK_F19},
    {117, XK_KP_Equal},
    {82, XK_KP_0},
    {79, XK_KP_1},
    {80, XK_KP_2},
    {81, XK_KP_3},
    {75, XK_KP_4},
    {76, XK_KP_5},
    {77, XK_KP_6},
    {71, XK_KP_7},
    {190, XK_F20},
    {72, XK_KP_8},
    {73, XK_KP_9},
    {124, XK_yen},
    {89, XK_backslash},
    {95, XK_KP_Separator},
    {63, XK_F5},
    {64, XK_F6},
    {65, XK_F7},
    {61, XK_F3},
    {66, XK_F8},
    {67, XK_F9},
    {94, XK_Eisu_toggle},
    {87, XK_F11},
    {92, XK_Katakana},
    {183, XK_F13},
    {186, XK_F16},
    {184, XK_F14},
    {0, 0},
    {68, XK_F10},
    {0, 0},
    {88, XK_F12},
    {0, 0},
    {185, XK_F15},
    {138, XK_Help},
    {102, XK_Home},
    {104, XK_Prior},
    {111, XK_Delete},
    {62, XK_F4},
    {107, XK_End},
    {60, XK_F2},
    {109, XK_Next},
    {59, XK_F1},
    {105, XK_Left},
    {106, XK_Right},
    {108, XK_Down},
    {103, XK_Up},
    {0, 0},
};
// clang-format on

// What tells whether the application in front has read its input: its CPU time (clock ticks; -1
// when unknown) and the bytes the X server sent it that it has not read yet (-1 when unknown).
struct FrontReading {
    double ticks = -1;
    long unread = -1;
};

static const double ChangeSpacing = 0.1;    // s between two keymap changes, so clients keep up
static const double BusyCheck = 0.05;       // s between two CPU readings of the application in front
static const double BindWaitLimit = 1;      // s a rebinding waits at most, rest and busy application
static const double GiveBackBusyLimit = 5;  // s the loop's give-back waits at most for one
static const double ExitSettle = 0.15;      // s an ending program lets its last borrowed press be read
static const int BindRounds = 4;            // binding rounds of one chunk at most

static int EvdevKeymap = -1;                                // keymapIsEvdev; 1 when evdev-numbered
static Keyboard Kb;                                         // readForTyping; the keyboard as typing found it
static std::unordered_map<char32_t, typing::Place> Places;  // readForTyping; the layout's own
static bool ActionGoesOn;                                   // typeText, endTyping; Kb is this action's reading
static typing::Borrowing Borrowed;                          // bindMissing, giveBack; the borrowed keys' slots
static int BorrowLevels = 0;                                // bindMissing; levels of the borrowed keys
static double LastChange = -1e9;                            // writeKeys
static double RestoreAt = -1;                               // endTyping; restoreIfDue
static double RestoreGiveUp = -1;                           // restoreIfDue; give back even if still busy
static FrontReading LastFront;                              // restoreIfDue; the app's last reading
static TypingCounts Counts;                                 // typing

using Lock = std::unique_lock<std::recursive_mutex>;

static void sleepSeconds(double s)
{
    if (s <= 0)
        return;
    timespec t{time_t(s), long((s - double(time_t(s))) * 1e9)};
    while (nanosleep(&t, &t) == -1) {
    }
}

// Waits without holding the input lock, so that an ending program can release meanwhile.
static void sleepUnlocked(Lock& lock, double s)
{
    lock.unlock();
    sleepSeconds(s);
    lock.lock();
}

// ---- virtual keys and keysyms ----

static bool keymapIsEvdev(const Connection& c)
{
    if (EvdevKeymap >= 0)
        return EvdevKeymap == 1;
    EvdevKeymap = 0;
    XkbDescPtr xkb = XkbGetKeyboard(c.dpy, XkbKeyNamesMask, XkbUseCoreKbd);
    if (!xkb)
        return false;
    if (xkb->names && xkb->names->keycodes) {
        char* name = XGetAtomName(c.dpy, xkb->names->keycodes);
        EvdevKeymap = name && strncmp(name, "evdev", 5) == 0;
        if (name)
            XFree(name);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return EvdevKeymap == 1;
}

static bool isModifierVirtualKey(uint16_t virtualKey) { return virtualKey >= 0x36 && virtualKey <= 0x3E; }

int keycodeOfKeysym(const Connection& c, unsigned long keysym)
{
    Keyboard k;
    return c.dpy && readKeyboard(c, k) ? keycodeOfKeysym(k, keysym) : 0;
}

int evdevOfVirtualKey(uint16_t virtualKey) { return virtualKey < 128 ? VirtualKeys[virtualKey].evdev : 0; }

int keycodeOfVirtualKey(const Connection& c, uint16_t virtualKey)
{
    if (!c.dpy || virtualKey >= 128 || VirtualKeys[virtualKey].evdev == 0)
        return 0;
    // A modifier is what it does: with Control and Caps Lock swapped, Control is where Caps was.
    if (isModifierVirtualKey(virtualKey))
        if (int keycode = keycodeOfKeysym(c, VirtualKeys[virtualKey].usSym))
            return keycode;
    if (keymapIsEvdev(c))
        return VirtualKeys[virtualKey].evdev + 8;
    return XKeysymToKeycode(c.dpy, VirtualKeys[virtualKey].usSym);
}

// ---- pressing ----

// Modifier keys first (Shift, then Level 3, ...), released in reverse order.
static void pressPlace(const Connection& c, const Keyboard& k, typing::Place p, int64_t userData)
{
    std::vector<int> held;
    for (int bit = 0; bit < 8; bit++)
        if ((p.mods & (1u << bit)) && k.modifierKey[bit])
            held.push_back(k.modifierKey[bit]);
    for (int keycode : held)
        postKeycode(c, keycode, true, userData);
    postKeycode(c, p.keycode, true, userData);
    postKeycode(c, p.keycode, false, userData);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        postKeycode(c, *it, false, userData);
}

// ---- text ----

static std::vector<char32_t> codePoints(std::u16string_view text)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size(); i++) {
        char16_t u = text[i];
        bool high = (u & 0xFC00) == 0xD800;
        if (high && i + 1 < text.size() && (text[i + 1] & 0xFC00) == 0xDC00) {
            out.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            i++;
        } else if ((u & 0xF800) != 0xD800) {
            out.push_back(u);  // a lone surrogate is no character and types nothing
        }
    }
    return out;
}

// The layout's own characters, borrowed keys left out (their characters have slots).
static std::unordered_map<char32_t, typing::Place> ownPlaces()
{
    typing::Layout own = Kb.layout;
    std::vector<int> bound = typing::boundKeycodes(Borrowed);
    std::erase_if(own.keys, [&](const typing::LayoutKey& k) {
        return std::find(bound.begin(), bound.end(), k.keycode) != bound.end();
    });
    return typing::placesOf(own, Kb.locked);
}

static double cpuTicks(pid_t pid)
{
    FILE* f = pid > 0 ? fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r") : nullptr;
    if (!f)
        return -1;
    char line[1024] = {};
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    const char* rest = strrchr(line, ')');
    unsigned long user = 0, system = 0;
    if (n == 0 || !rest || sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return -1;
    return double(user + system);
}

static FrontReading readFront(const Connection& c)
{
    pid_t pid = frontmostPid(c);
    return {cpuTicks(pid), unreadFromServer(pid, DisplayString(c.dpy))};
}

// A client reads the keymap lazily, at the key event after a change: a key may only change once
// the application in front has read its last presses. It has when nothing the server sent it waits
// unread and it used no CPU time between two readings (it may have read the bytes and not yet the
// events they hold). A stopped or blocked application uses no CPU time: the unread bytes tell.
static bool stillReading(const FrontReading& before, const FrontReading& now)
{
    return now.unread > 0 || (now.ticks >= 0 && now.ticks != before.ticks);
}

// Waits at most limit seconds for the application in front to have read its input.
static void waitUntilFrontmostIdle(const Connection& c, Lock& lock, double limit)
{
    double start = inputClock();
    FrontReading reading = readFront(c);
    while ((reading.ticks >= 0 || reading.unread > 0) && inputClock() - start < limit) {
        sleepUnlocked(lock, BusyCheck);
        FrontReading again = readFront(c);
        if (!stillReading(reading, again))
            break;
        reading = again;
    }
    Counts.secondsWaited += inputClock() - start;
}

// Writes the borrowed keys as the slots say; a key someone else rewrote meanwhile is no longer
// ours: its slots are dropped.
static void writeKeys(const Connection& c, Lock& lock, const std::vector<KeyWrite>& writes)
{
    if (writes.empty())
        return;
    sleepUnlocked(lock, ChangeSpacing - (inputClock() - LastChange));
    std::vector<int> written = writeBorrowedKeys(c, writes, BorrowLevels);
    std::erase_if(Borrowed.slots, [&](const typing::Slot& s) {
        bool asked =
            std::any_of(writes.begin(), writes.end(), [&](const KeyWrite& w) { return w.keycode == s.keycode; });
        return asked && std::find(written.begin(), written.end(), s.keycode) == written.end();
    });
    LastChange = inputClock();
    Counts.keymapChanges++;
}

// Binds the characters the layout lacks to the slots unused longest, after they have rested long
// enough for every client to have read their last presses. False when there was nothing to bind
// them to.
static bool bindMissing(const Connection& c, Lock& lock, const std::vector<char32_t>& chars,
                        const std::vector<char32_t>& missing)
{
    if (typing::boundKeycodes(Borrowed).empty()) {
        BorrowLevels = Kb.borrowType >= 0 ? Kb.borrowLevels : 0;
        typing::offerKeys(Borrowed, BorrowLevels ? spareKeycodes(c) : std::vector<int>{}, BorrowLevels);
    }
    typing::BindPlan plan = typing::planBinding(Borrowed, missing, chars);
    if (plan.assign.empty())
        return false;
    double wait = std::max(0.0, plan.notBefore - inputClock());
    sleepUnlocked(lock, wait);
    Counts.secondsWaited += wait;
    if (plan.reuses)
        waitUntilFrontmostIdle(c, lock, BindWaitLimit - wait);
    if (inputFinished())
        return false;
    std::vector<KeyWrite> writes;
    for (int keycode : typing::keycodesOf(Borrowed, plan))
        writes.push_back({keycode, {}, typing::charactersOf(Borrowed, keycode)});
    typing::applyPlan(Borrowed, plan);
    for (KeyWrite& w : writes)
        w.characters = typing::charactersOf(Borrowed, w.keycode);
    Counts.charactersBound += unsigned(plan.assign.size());
    writeKeys(c, lock, writes);
    return true;
}

// The keyboard is read at the start of each typing action, and again within one when the group
// or the locked modifiers changed (a layout switched, Caps Lock pressed).
static bool readForTyping(const Connection& c)
{
    XkbStateRec state;
    if (ActionGoesOn && XkbGetState(c.dpy, XkbUseCoreKbd, &state) == Success && state.group == Kb.group &&
        state.locked_mods == Kb.locked)
        return true;
    if (!readKeyboard(c, Kb))
        return false;
    Places = ownPlaces();
    ActionGoesOn = true;
    return true;
}

// Reads the keyboard and binds the characters it lacks; false when nothing can be typed.
static bool prepare(const Connection& c, Lock& lock, const std::vector<char32_t>& chars)
{
    if (inputFinished() || !canPost(c) || !readForTyping(c))
        return false;
    RestoreAt = RestoreGiveUp = -1;
    LastFront = {};
    // A key another client rewrote while we held it is dropped with its slots, the characters it
    // held among them: a few more rounds bind those elsewhere.
    for (int round = 0; round < BindRounds; round++) {
        std::vector<char32_t> missing;
        for (char32_t ch : chars)
            if (!Places.count(ch) && !typing::slotOf(Borrowed, ch))
                missing.push_back(ch);
        if (missing.empty() || !bindMissing(c, lock, chars, missing))
            break;
    }
    return !inputFinished();
}

// Where each character is pressed: the layout's own key, or its borrowed slot with the modifiers
// that reach its level. Empty when some character has neither.
static std::vector<typing::Place> placesFor(const std::vector<char32_t>& chars)
{
    std::vector<typing::Place> places;
    for (char32_t ch : chars) {
        if (auto it = Places.find(ch); it != Places.end()) {
            places.push_back(it->second);
            continue;
        }
        typing::Slot* s = Kb.borrowType >= 0 ? typing::slotOf(Borrowed, ch) : nullptr;
        std::optional<unsigned> mods;
        if (s)
            mods =
                typing::modifiersFor(Kb.layout.types[size_t(Kb.borrowType)], s->level, Kb.locked, Kb.layout.pressable);
        if (!mods)
            return {};
        places.push_back({s->keycode, *mods});
    }
    return places;
}

// Presses each character where it is now, marking the borrowed slots just used; false, pressing
// nothing, when some character has no key.
static bool pressChars(const Connection& c, const std::vector<char32_t>& chars, int64_t userData)
{
    std::vector<typing::Place> places = placesFor(chars);
    if (places.size() != chars.size())
        return false;
    for (const typing::Place& p : places)
        pressPlace(c, Kb, p, userData);
    double pressed = inputClock();
    for (char32_t ch : chars)
        if (typing::Slot* s = Places.count(ch) ? nullptr : typing::slotOf(Borrowed, ch))
            s->lastUsed = pressed;
    XFlush(c.dpy);
    return true;
}

bool typeText(const Connection& c, std::u16string_view text, int64_t userData)
{
    Lock lock(inputLock());
    std::vector<char32_t> chars = codePoints(text);
    return prepare(c, lock, chars) && pressChars(c, chars, userData);
}

// Reads the keyboard (a switched layout is noticed) but binds nothing and waits for nothing.
bool typePrepared(const Connection& c, std::u16string_view text, int64_t userData)
{
    Lock lock(inputLock());
    if (inputFinished() || !canPost(c) || !readForTyping(c))
        return false;
    return pressChars(c, codePoints(text), userData);
}

void prepareTyping(const Connection& c, std::u16string_view text)
{
    Lock lock(inputLock());
    prepare(c, lock, codePoints(text));
}

// ---- giving borrowed keys back ----

static void giveBack(const Connection& c, Lock& lock)
{
    RestoreAt = RestoreGiveUp = -1;
    LastFront = {};
    std::vector<KeyWrite> writes;
    for (int keycode : typing::boundKeycodes(Borrowed))
        writes.push_back({keycode, {}, typing::charactersOf(Borrowed, keycode)});
    writeKeys(c, lock, writes);
    Borrowed.slots.clear();
}

void endTyping(const Connection&)
{
    Lock lock(inputLock());
    ActionGoesOn = false;
    RestoreAt = typing::giveBackAt(Borrowed);
}

double restoreDue()
{
    Lock lock(inputLock());
    return RestoreAt < 0 ? -1 : std::max(0.0, RestoreAt - inputClock());
}

void restoreIfDue(const Connection& c)
{
    Lock lock(inputLock());
    if (RestoreAt < 0 || inputClock() < RestoreAt || inputFinished())
        return;
    if (RestoreGiveUp < 0)
        RestoreGiveUp = inputClock() + GiveBackBusyLimit;
    FrontReading now = readFront(c);
    bool busy = stillReading(LastFront, now);
    LastFront = now;
    if (busy && inputClock() < RestoreGiveUp) {
        RestoreAt = inputClock() + BusyCheck;
        return;
    }
    giveBack(c, lock);
}

void restoreNow(const Connection& c)
{
    Lock lock(inputLock());
    if (!c.dpy || typing::boundKeycodes(Borrowed).empty())
        return;
    // The server must have read every press of a borrowed key before its symbol goes back, and the
    // application in front gets a moment to read the last one.
    XSync(c.dpy, False);
    double settle = typing::giveBackAt(Borrowed) - typing::GiveBackAfter + ExitSettle - inputClock();
    sleepSeconds(std::min(settle, ExitSettle));
    LastChange = -1e9;
    giveBack(c, lock);
    XSync(c.dpy, False);
}

TypingCounts typingCounts()
{
    Lock lock(inputLock());
    return Counts;
}

}  // namespace x11
