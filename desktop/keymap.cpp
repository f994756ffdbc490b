// Keycodes of virtual keys, Unicode typing and input sources. Characters the current group lacks
// are bound to borrowed keys (keys without symbols, and launcher keys), four per key (plain, Shift,
// Level 3, both), many in one keymap change: every change makes every client re-read the keymap,
// and a client reads it lazily, at its next key event, so a borrowed key is rebound only after
// the application in front has read its last press.
#include "keymap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "input.h"

namespace x11 {

// Virtual key number → evdev code (X keycode = evdev + 8 on an evdev keymap) and the keysym of
// the key on a US layout, for keymaps that number keys otherwise. evdev 0: no equivalent.
struct VirtualKey {
    uint16_t evdev;
    KeySym usSym;
};

static const VirtualKey VirtualKeys[128] = {
    {30, XK_a}, {31, XK_s}, {32, XK_d}, {33, XK_f}, {35, XK_h}, {34, XK_g}, {44, XK_z}, {45, XK_x},
    {46, XK_c}, {47, XK_v}, {86, XK_section}, {48, XK_b}, {16, XK_q}, {17, XK_w}, {18, XK_e}, {19, XK_r},
    {21, XK_y}, {20, XK_t}, {2, XK_1}, {3, XK_2}, {4, XK_3}, {5, XK_4}, {7, XK_6}, {6, XK_5},
    {13, XK_equal}, {10, XK_9}, {8, XK_7}, {12, XK_minus}, {9, XK_8}, {11, XK_0}, {27, XK_bracketright}, {24, XK_o},
    {22, XK_u}, {26, XK_bracketleft}, {23, XK_i}, {25, XK_p}, {28, XK_Return}, {38, XK_l}, {36, XK_j}, {40, XK_apostrophe},
    {37, XK_k}, {39, XK_semicolon}, {43, XK_backslash}, {51, XK_comma}, {53, XK_slash}, {49, XK_n}, {50, XK_m}, {52, XK_period},
    {15, XK_Tab}, {57, XK_space}, {41, XK_grave}, {14, XK_BackSpace}, {0, 0}, {1, XK_Escape}, {126, XK_Super_R}, {125, XK_Super_L},
    {42, XK_Shift_L}, {58, XK_Caps_Lock}, {56, XK_Alt_L}, {29, XK_Control_L}, {54, XK_Shift_R}, {100, XK_Alt_R}, {97, XK_Control_R}, {0, 0},
    {187, XK_F17}, {83, XK_KP_Decimal}, {0, 0}, {55, XK_KP_Multiply}, {0, 0}, {78, XK_KP_Add}, {0, 0}, {69, XK_Num_Lock},
    {115, 0x1008FF13}, {114, 0x1008FF11}, {113, 0x1008FF12}, {98, XK_KP_Divide}, {96, XK_KP_Enter}, {0, 0}, {74, XK_KP_Subtract}, {188, XK_F18},
    {189, XK_F19}, {117, XK_KP_Equal}, {82, XK_KP_0}, {79, XK_KP_1}, {80, XK_KP_2}, {81, XK_KP_3}, {75, XK_KP_4}, {76, XK_KP_5},
    {77, XK_KP_6}, {71, XK_KP_7}, {190, XK_F20}, {72, XK_KP_8}, {73, XK_KP_9}, {124, XK_yen}, {89, XK_backslash}, {95, XK_KP_Separator},
    {63, XK_F5}, {64, XK_F6}, {65, XK_F7}, {61, XK_F3}, {66, XK_F8}, {67, XK_F9}, {94, XK_Eisu_toggle}, {87, XK_F11},
    {92, XK_Katakana}, {183, XK_F13}, {186, XK_F16}, {184, XK_F14}, {0, 0}, {68, XK_F10}, {0, 0}, {88, XK_F12},
    {0, 0}, {185, XK_F15}, {138, XK_Help}, {102, XK_Home}, {104, XK_Prior}, {111, XK_Delete}, {62, XK_F4}, {107, XK_End},
    {60, XK_F2}, {109, XK_Next}, {59, XK_F1}, {105, XK_Left}, {106, XK_Right}, {108, XK_Down}, {103, XK_Up}, {0, 0},
};

static const double ReuseAfter = 0.5;     // s a borrowed key rests after its last press before rebinding
static const double ChangeSpacing = 0.1;  // s between two keymap changes, so clients keep up
static const double RestoreAfter = 0.5;   // s after the last press of a borrowed key before it goes back
static const double BusyCheck = 0.05;     // s between two CPU readings of the application in front
static const double BusyLimit = 30;       // s a busy application is waited for at most
static const int ShiftVirtualKey = 0x38;

// One place for a character: a borrowed key at level 0 (plain), 1 (Shift), 2 (Level 3) or 3 (both).
struct Slot {
    int keycode = 0;
    int level = 0;
    char32_t character = 0;     // 0: free
    double lastUsed = -1e9;
};

// A borrowed key as the keymap had it.
struct OriginalKey {
    int keycode = 0;
    XkbSymMapRec map{};
    std::vector<KeySym> syms;
};

struct Place {
    int keycode = 0;
    int level = 0;
};

static int EvdevKeymap = -1;                           // keycodeOfVirtualKey; 1 when evdev-numbered
static XkbDescPtr Map;                                 // beginTyping; the keymap while typing
static std::unordered_map<char32_t, Place> OnKeymap;   // beginTyping; the current group's characters
static std::vector<Slot> Slots;                        // beginTyping; borrowed keys and their use
static std::vector<OriginalKey> Originals;             // beginTyping; borrowed keys as they were
static int TypingGroup = -1;                           // beginTyping
static int Levels = 2;                                 // findSpareKeys; characters per borrowed key
static int FourLevelType = -1;                         // findSpareKeys; Shift and Level 3 type
static int LevelThreeKey = 0;                          // findSpareKeys; ISO_Level3_Shift's keycode
static double RestoreGiveUp = -1;                      // restoreIfDue; restore even if still busy
static double LastBusyTicks = -1;                      // restoreIfDue; the app's last CPU reading
static double LastChange = -1e9;                       // changeKeymap
static double RestoreAt = -1;                          // endTyping; restoreIfDue
static TypingCounts Counts;                            // typing

static void giveBack(const Connection& c);

static void sleepSeconds(double s)
{
    if (s <= 0)
        return;
    timespec t{time_t(s), long((s - double(time_t(s))) * 1e9)};
    while (nanosleep(&t, &t) == -1) {
    }
}

// ---- virtual keys ----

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

int keycodeOfVirtualKey(const Connection& c, uint16_t virtualKey)
{
    if (!c.dpy || virtualKey >= 128 || VirtualKeys[virtualKey].evdev == 0)
        return 0;
    if (keymapIsEvdev(c))
        return VirtualKeys[virtualKey].evdev + 8;
    return XKeysymToKeycode(c.dpy, VirtualKeys[virtualKey].usSym);
}

// ---- characters and keysyms ----

static bool isLatin1Sym(uint32_t v) { return (v >= 0x20 && v <= 0x7E) || (v >= 0xA0 && v <= 0xFF); }

static KeySym keysymOf(char32_t ch)
{
    if (ch == '\t')
        return XK_Tab;
    return isLatin1Sym(ch) ? KeySym(ch) : KeySym(0x01000000 | ch);
}

// The character a keysym types; 0 for keysyms this module does not type with.
static char32_t characterOf(KeySym sym)
{
    if (sym == XK_Tab)
        return '\t';
    if (isLatin1Sym(uint32_t(sym)))
        return char32_t(sym);
    if ((sym & 0xFF000000) == 0x01000000)
        return char32_t(sym & 0x00FFFFFF);
    return 0;
}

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

// ---- the keymap while typing ----

static int effectiveGroup(const Connection& c)
{
    XkbStateRec state;
    return XkbGetState(c.dpy, XkbUseCoreKbd, &state) == Success ? state.group : 0;
}

// Level 0 is the key without modifiers; level 1 is Shift alone when the key's type says so.
static bool levelByShiftAlone(const XkbKeyTypeRec& type, int level)
{
    if (level == 0)
        return true;
    if (type.mods.mask & ~(ShiftMask | LockMask))
        return false;  // keypad keys depend on Num Lock; leave them out
    for (int i = 0; i < type.map_count; i++)
        if (type.map[i].active && type.map[i].mods.mask == ShiftMask)
            return type.map[i].level == level;
    return false;
}

static bool isBorrowed(int kc)
{
    return std::any_of(Originals.begin(), Originals.end(), [&](const OriginalKey& o) { return o.keycode == kc; });
}

static void readGroupCharacters(int group)
{
    OnKeymap.clear();
    for (int kc = Map->min_key_code; kc <= Map->max_key_code; kc++) {
        int groups = XkbKeyNumGroups(Map, kc);
        if (groups == 0 || isBorrowed(kc))
            continue;
        int g = group < groups ? group : 0;
        const XkbKeyTypeRec* type = XkbKeyKeyType(Map, kc, g);
        for (int level = 0; level < 2 && level < type->num_levels; level++) {
            char32_t ch = characterOf(XkbKeySymEntry(Map, kc, level, g));
            if (ch && levelByShiftAlone(*type, level) && !OnKeymap.count(ch))
                OnKeymap[ch] = {kc, level};
        }
    }
}

// Keys a person rarely presses, which typing may borrow: launcher and application keys. Volume,
// brightness, media and power keys stay as they are.
static bool isLauncherSym(KeySym sym)
{
    static const KeySym common[] = {0x1008FF02, 0x1008FF03, 0x1008FF10, 0x1008FF11, 0x1008FF12,
                                    0x1008FF13, 0x1008FF14, 0x1008FF15, 0x1008FF16, 0x1008FF17,
                                    0x1008FF2A, 0x1008FF2C, 0x1008FF2F, 0x1008FF31, 0x1008FFA7,
                                    0x1008FFB2};
    return (sym & 0xFFFFFF00) == 0x1008FF00 && std::find(std::begin(common), std::end(common), sym) == std::end(common);
}

// A key typing may use: one without symbols, or one with nothing but launcher symbols. Keycode 8
// stays out: it has no evdev meaning.
static bool isBorrowable(int kc)
{
    if (kc < 9)
        return false;
    int n = XkbKeyNumSyms(Map, kc);
    const KeySym* syms = XkbKeySymsPtr(Map, kc);
    bool any = false;
    for (int i = 0; i < n; i++) {
        if (syms[i] != NoSymbol && !isLauncherSym(syms[i]))
            return false;
        any = any || syms[i] != NoSymbol;
    }
    return n == 0 || any;
}

// The level of a type for a modifier combination; -1 when the type has no entry for it.
static int levelFor(const XkbKeyTypeRec& type, unsigned mods)
{
    if (mods == 0)
        return 0;
    for (int i = 0; i < type.map_count; i++)
        if (type.map[i].active && type.map[i].mods.mask == mods)
            return type.map[i].level;
    return -1;
}

// Four characters per key when the keymap has a Shift + Level 3 type and a Level 3 key on Mod5
// (as the usual keymaps do), else two.
static void findFourLevels(const Connection& c)
{
    FourLevelType = -1;
    LevelThreeKey = XKeysymToKeycode(c.dpy, XK_ISO_Level3_Shift);
    for (int t = 0; LevelThreeKey && t < Map->map->num_types; t++) {
        const XkbKeyTypeRec& type = Map->map->types[t];
        if (type.num_levels == 4 && type.mods.mask == (ShiftMask | Mod5Mask) && levelFor(type, ShiftMask) == 1 &&
            levelFor(type, Mod5Mask) == 2 && levelFor(type, ShiftMask | Mod5Mask) == 3) {
            FourLevelType = t;
            break;
        }
    }
    Levels = FourLevelType >= 0 ? 4 : 2;
}

static void findSpareKeys(const Connection& c)
{
    findFourLevels(c);
    Slots.clear();
    Originals.clear();
    for (int kc = Map->min_key_code; kc <= Map->max_key_code; kc++) {
        if (!isBorrowable(kc))
            continue;
        const KeySym* syms = XkbKeySymsPtr(Map, kc);
        Originals.push_back({kc, Map->map->key_sym_map[kc], std::vector<KeySym>(syms, syms + XkbKeyNumSyms(Map, kc))});
        for (int level = 0; level < Levels; level++)
            Slots.push_back({kc, level, 0, -1e9});
    }
}

// Puts a borrowed key back as it was.
static void restoreKey(int kc)
{
    for (const OriginalKey& o : Originals) {
        if (o.keycode != kc)
            continue;
        KeySym* syms = XkbResizeKeySyms(Map, kc, int(o.syms.size()));
        if (syms)
            std::copy(o.syms.begin(), o.syms.end(), syms);
        XkbSymMapRec& m = Map->map->key_sym_map[kc];
        std::copy(std::begin(o.map.kt_index), std::end(o.map.kt_index), std::begin(m.kt_index));
        m.group_info = o.map.group_info;
        m.width = o.map.width;
    }
}

static bool beginTyping(const Connection& c)
{
    int group = effectiveGroup(c);
    if (Map && group == TypingGroup)
        return true;
    if (!Map) {
        Map = XkbGetMap(c.dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (!Map)
            return false;
        findSpareKeys(c);
    }
    TypingGroup = group;
    readGroupCharacters(group);
    return true;
}

// One group of two or four levels (plain, Shift, Level 3, both). Set by hand: the library's own
// helper touches the key actions, which were not fetched.
static void bindKey(int kc, const KeySym* syms)
{
    KeySym* place = XkbResizeKeySyms(Map, kc, Levels);
    if (!place)
        return;
    XkbSymMapRec& m = Map->map->key_sym_map[kc];
    m.kt_index[0] = (unsigned char)(Levels == 4 ? FourLevelType : XkbTwoLevelIndex);
    m.group_info = XkbSetNumGroups(0, 1);
    m.width = (unsigned char)Levels;
    std::copy(syms, syms + Levels, place);
}

// Sends the borrowed keys' symbols as the slots say, in one request spanning them all.
static void changeKeymap(const Connection& c, const std::vector<int>& keycodes)
{
    if (keycodes.empty())
        return;
    sleepSeconds(ChangeSpacing - (inputClock() - LastChange));
    for (int kc : keycodes) {
        KeySym syms[4] = {NoSymbol, NoSymbol, NoSymbol, NoSymbol};
        for (const Slot& s : Slots)
            if (s.keycode == kc && s.character)
                syms[s.level] = keysymOf(s.character);
        if (std::all_of(syms, syms + 4, [](KeySym k) { return k == NoSymbol; })) {
            restoreKey(kc);
            continue;
        }
        bindKey(kc, syms);
    }
    auto [low, high] = std::minmax_element(keycodes.begin(), keycodes.end());
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = KeyCode(*low);
    changes.num_key_syms = (unsigned char)(*high - *low + 1);
    XkbChangeMap(c.dpy, Map, &changes);
    XFlush(c.dpy);
    LastChange = inputClock();
    Counts.keymapChanges++;
}

static Slot* slotOf(char32_t ch)
{
    for (Slot& s : Slots)
        if (s.character == ch)
            return &s;
    return nullptr;
}

// CPU time (clock ticks) of the application in front; -1 when unknown.
static double frontmostTicks(const Connection& c)
{
    pid_t pid = frontmostPid(c);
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

// A client reads the keymap lazily, at the key event after a change: a key may only change once
// the application in front has read its last presses. An application that used no CPU time
// between two readings has read everything sent to it.
static void waitUntilFrontmostIdle(const Connection& c, double limit)
{
    double start = inputClock(), ticks = frontmostTicks(c);
    while (ticks >= 0 && inputClock() - start < limit) {
        sleepSeconds(BusyCheck);
        double again = frontmostTicks(c);
        if (again == ticks)
            break;
        ticks = again;
    }
    Counts.secondsWaited += inputClock() - start;
}

// Binds the characters missing from the keymap, taking the slots unused longest, after they have
// rested long enough for every client to have read their last presses.
static void bindMissing(const Connection& c, const std::vector<char32_t>& chars)
{
    std::vector<char32_t> missing;
    for (char32_t ch : chars)
        if (!OnKeymap.count(ch) && !slotOf(ch) &&
            std::find(missing.begin(), missing.end(), ch) == missing.end())
            missing.push_back(ch);
    if (missing.empty())
        return;
    std::vector<Slot*> free;
    for (Slot& s : Slots)
        if (!s.character || std::find(chars.begin(), chars.end(), s.character) == chars.end())
            free.push_back(&s);
    // Stable: slots never used are taken in keycode order, so a change spans few keys.
    std::stable_sort(free.begin(), free.end(), [](Slot* a, Slot* b) { return a->lastUsed < b->lastUsed; });
    free.resize(std::min(free.size(), missing.size()));
    if (free.empty())
        return;
    double wait = free.back()->lastUsed + ReuseAfter - inputClock();
    sleepSeconds(wait);
    Counts.secondsWaited += std::max(0.0, wait);
    if (free.back()->character)
        waitUntilFrontmostIdle(c, BusyLimit);
    std::vector<int> keycodes;
    for (size_t i = 0; i < free.size(); i++) {
        free[i]->character = missing[i];
        keycodes.push_back(free[i]->keycode);
        Counts.charactersBound++;
    }
    changeKeymap(c, keycodes);
}

static void pressPlace(const Connection& c, Place p, int64_t userData)
{
    int shift = p.level & 1 ? keycodeOfVirtualKey(c, ShiftVirtualKey) : 0;
    int levelThree = p.level & 2 ? LevelThreeKey : 0;
    for (int modifier : {shift, levelThree})
        if (modifier)
            postKeycode(c, modifier, true, userData);
    postKeycode(c, p.keycode, true, userData);
    postKeycode(c, p.keycode, false, userData);
    for (int modifier : {levelThree, shift})
        if (modifier)
            postKeycode(c, modifier, false, userData);
}

// Binds the characters the keyboard lacks; false when nothing can be typed.
static bool prepare(const Connection& c, const std::vector<char32_t>& chars)
{
    if (!canPost(c) || !beginTyping(c))
        return false;
    RestoreAt = RestoreGiveUp = LastBusyTicks = -1;
    bindMissing(c, chars);
    return true;
}

void typeText(const Connection& c, std::u16string_view text, int64_t userData)
{
    std::vector<char32_t> chars = codePoints(text);
    if (!prepare(c, chars))
        return;
    for (char32_t ch : chars) {
        if (auto it = OnKeymap.find(ch); it != OnKeymap.end()) {
            pressPlace(c, it->second, userData);
        } else if (Slot* s = slotOf(ch)) {
            pressPlace(c, {s->keycode, s->level}, userData);
            s->lastUsed = inputClock();
        }
    }
    XFlush(c.dpy);
}

void prepareTyping(const Connection& c, std::u16string_view text) { prepare(c, codePoints(text)); }

void endTyping(const Connection&)
{
    double last = -1e9;
    for (const Slot& s : Slots)
        if (s.character)
            last = std::max(last, s.lastUsed);
    RestoreAt = Map ? std::max(inputClock(), last + RestoreAfter) : -1;
}

double restoreDue()
{
    return RestoreAt < 0 ? -1 : std::max(0.0, RestoreAt - inputClock());
}

void restoreIfDue(const Connection& c)
{
    if (RestoreAt < 0 || inputClock() < RestoreAt)
        return;
    if (RestoreGiveUp < 0)
        RestoreGiveUp = inputClock() + BusyLimit;
    double ticks = frontmostTicks(c);
    bool busy = ticks >= 0 && ticks != LastBusyTicks;
    LastBusyTicks = ticks;
    if (busy && inputClock() < RestoreGiveUp) {
        RestoreAt = inputClock() + BusyCheck;
        return;
    }
    giveBack(c);
}

void restoreNow(const Connection& c)
{
    if (!Map || !c.dpy)
        return;
    // The server must have read every press of a borrowed key before its symbol goes back.
    XSync(c.dpy, False);
    giveBack(c);
    XSync(c.dpy, False);
}

static void giveBack(const Connection& c)
{
    RestoreAt = RestoreGiveUp = LastBusyTicks = -1;
    std::vector<int> keycodes;
    for (Slot& s : Slots)
        if (s.character) {
            s.character = 0;
            keycodes.push_back(s.keycode);
        }
    changeKeymap(c, keycodes);
    XkbFreeKeyboard(Map, 0, True);
    Map = nullptr;
    Slots.clear();
    Originals.clear();
    OnKeymap.clear();
    TypingGroup = -1;
}

TypingCounts typingCounts()
{
    return Counts;
}

// ---- input sources ----

static int groupsOfKeyA(const Connection& c, XkbDescPtr xkb)
{
    int kc = keycodeOfVirtualKey(c, 0x00);
    return kc ? XkbKeyNumGroups(xkb, kc) : 0;
}

int currentSource(const Connection& c)
{
    XkbStateRec state;
    if (!c.dpy || XkbGetState(c.dpy, XkbUseCoreKbd, &state) != Success)
        return 0;
    return state.group + 1;
}

int sourceCount(const Connection& c)
{
    XkbDescPtr xkb = c.dpy ? XkbGetMap(c.dpy, XkbKeySymsMask, XkbUseCoreKbd) : nullptr;
    if (!xkb)
        return 0;
    int n = groupsOfKeyA(c, xkb);
    XkbFreeKeyboard(xkb, 0, True);
    return n;
}

bool sourceTypesAscii(const Connection& c, int source)
{
    XkbDescPtr xkb = c.dpy ? XkbGetMap(c.dpy, XkbKeySymsMask, XkbUseCoreKbd) : nullptr;
    if (!xkb)
        return false;
    int kc = keycodeOfVirtualKey(c, 0x00);
    bool ascii = kc && source >= 1 && source <= XkbKeyNumGroups(xkb, kc) &&
                 XkbKeySymEntry(xkb, kc, 0, source - 1) == XK_a;
    XkbFreeKeyboard(xkb, 0, True);
    return ascii;
}

void selectSource(const Connection& c, int source)
{
    if (!c.dpy || source < 1)
        return;
    XkbLockGroup(c.dpy, XkbUseCoreKbd, unsigned(source - 1));
    XFlush(c.dpy);
}

}  // namespace x11
