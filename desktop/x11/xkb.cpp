// The thin XKB layer under typing: the keymap and state read into plain tables, spare keys probed
// for other clients' grabs, and borrowed keys written from a fresh read with the server grabbed.
#include "xkb.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <map>

namespace x11 {

// A borrowed key as it was before its first write.
struct OriginalKey {
    XkbSymMapRec map{};
    std::vector<KeySym> syms;
};
static std::map<int, OriginalKey> Originals;  // writeBorrowedKeys; borrowed keys as they were

unsigned long keysymOf(char32_t ch)
{
    if (ch == '\t')
        return XK_Tab;
    bool latin1 = (ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF);
    return latin1 ? ch : 0x01000000 | ch;
}

static bool isKeypad(unsigned long sym) { return sym >= XK_KP_Space && sym <= XK_KP_Equal; }

char32_t characterOf(unsigned long keysym)
{
    if (keysym == XK_Tab)
        return '\t';
    if (isKeypad(keysym))
        return 0;  // they depend on Num Lock; the main keys type the same characters
    char32_t ch = xkb_keysym_to_utf32(xkb_keysym_t(keysym));
    return ch < 0x20 || ch == 0x7F ? 0 : ch;
}

// A key's group for the active one: out-of-range groups wrap, clamp or redirect as the key says.
static int groupOfKey(XkbDescPtr xkb, int keycode, int group)
{
    int groups = XkbKeyNumGroups(xkb, keycode);
    if (group < groups)
        return group;
    unsigned char info = XkbKeyGroupInfo(xkb, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
        return groups - 1;
    case XkbRedirectIntoRange:
        return XkbOutOfRangeGroupNumber(info) < groups ? XkbOutOfRangeGroupNumber(info) : 0;
    default:
        return group % groups;
    }
}

static typing::KeyType keyTypeOf(const XkbKeyTypeRec& t)
{
    typing::KeyType type;
    type.mask = t.mods.mask;
    type.levels = t.num_levels;
    for (int i = 0; i < t.map_count; i++)
        if (t.map[i].active)
            type.entries.push_back({t.map[i].mods.mask, t.map[i].level});
    return type;
}

// The modifier bit a key sets, from the modifier map; 0 when it sets none or several.
static unsigned modifierBitOf(XkbDescPtr xkb, int keycode)
{
    unsigned mods = xkb->map->modmap ? xkb->map->modmap[keycode] : 0;
    return mods && !(mods & (mods - 1)) ? mods : 0;
}

static unsigned long firstSym(XkbDescPtr xkb, int keycode, int group)
{
    if (XkbKeyNumGroups(xkb, keycode) == 0)
        return NoSymbol;
    int g = groupOfKey(xkb, keycode, group);
    return XkbKeyGroupWidth(xkb, keycode, g) > 0 ? XkbKeySymEntry(xkb, keycode, 0, g) : NoSymbol;
}

// Keys that choose levels: Shift, Level 3 (AltGr), Level 5, in the order of preference.
static const unsigned long LevelKeys[] = {XK_Shift_L, XK_Shift_R, XK_ISO_Level3_Shift, XK_ISO_Level5_Shift};

static void findModifierKeys(XkbDescPtr xkb, int group, Keyboard& k)
{
    for (unsigned long sym : LevelKeys)
        for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; kc++) {
            unsigned bit = firstSym(xkb, kc, group) == sym ? modifierBitOf(xkb, kc) : 0;
            int index = bit ? __builtin_ctz(bit) : 0;
            if (bit && !k.modifierKey[index]) {
                k.modifierKey[index] = kc;
                k.layout.pressable |= bit;
            }
        }
}

static unsigned levelThreeBit(XkbDescPtr xkb, int group)
{
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; kc++)
        if (firstSym(xkb, kc, group) == XK_ISO_Level3_Shift && modifierBitOf(xkb, kc))
            return modifierBitOf(xkb, kc);
    return 0;
}

// Every level of the type is reachable with Shift and Level 3 whether Caps Lock is on or off.
static bool reachable(const typing::KeyType& type, int levels, unsigned pressable)
{
    for (unsigned locked : {0u, unsigned(typing::LockBit)})
        for (int level = 0; level < levels; level++)
            if (!typing::modifiersFor(type, level, locked, pressable))
                return false;
    return true;
}

// The type a borrowed key gets for this many levels: one that looks at Caps Lock is preferred,
// so that no client applies Caps Lock to the character on its own; -1 when none fits.
static int borrowTypeOf(XkbDescPtr xkb, int levels, unsigned levelThree)
{
    unsigned needed = levels == 4 ? (typing::ShiftBit | levelThree) : typing::ShiftBit;
    if (levels == 4 && !levelThree)
        return -1;
    unsigned allowed = needed | typing::LockBit;
    int plain = -1;
    for (int t = 0; t < xkb->map->num_types; t++) {
        typing::KeyType type = keyTypeOf(xkb->map->types[t]);
        if (type.levels != levels || (type.mask & needed) != needed || (type.mask & ~allowed) ||
            !reachable(type, levels, needed))
            continue;
        if (type.mask & typing::LockBit)
            return t;
        if (plain < 0)
            plain = t;
    }
    return plain;
}

static void readKeys(XkbDescPtr xkb, Keyboard& k)
{
    for (int t = 0; t < xkb->map->num_types; t++)
        k.layout.types.push_back(keyTypeOf(xkb->map->types[t]));
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; kc++) {
        if (XkbKeyNumGroups(xkb, kc) == 0)
            continue;
        int g = groupOfKey(xkb, kc, k.group);
        typing::LayoutKey key{kc, xkb->map->key_sym_map[kc].kt_index[g & 3], {}};
        for (int level = 0; level < XkbKeyGroupWidth(xkb, kc, g); level++)
            key.characters.push_back(characterOf(XkbKeySymEntry(xkb, kc, level, g)));
        k.layout.keys.push_back(std::move(key));
        unsigned long first = firstSym(xkb, kc, k.group);
        if (first != NoSymbol && !k.keyOf.count(first))
            k.keyOf[first] = kc;
    }
}

bool readKeyboard(const Connection& c, Keyboard& k)
{
    k = Keyboard{};
    XkbStateRec state;
    if (!c.dpy || XkbGetState(c.dpy, XkbUseCoreKbd, &state) != Success)
        return false;
    XkbDescPtr xkb = XkbGetMap(c.dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb)
        return false;
    k.group = state.group;
    k.locked = state.locked_mods;
    readKeys(xkb, k);
    findModifierKeys(xkb, k.group, k);
    unsigned levelThree = levelThreeBit(xkb, k.group);
    k.borrowType = borrowTypeOf(xkb, 4, levelThree);
    k.borrowLevels = k.borrowType >= 0 ? 4 : 2;
    if (k.borrowType < 0)
        k.borrowType = borrowTypeOf(xkb, 2, 0);
    XkbFreeKeyboard(xkb, 0, True);
    return true;
}

int keycodeOfKeysym(const Keyboard& k, unsigned long keysym)
{
    auto it = k.keyOf.find(keysym);
    return it == k.keyOf.end() ? 0 : it->second;
}

// A passive grab of another client on the root refuses ours for the same key and device (BadAccess
// for a core grab, a failed modifier for an XInput2 one). The server compares grabs of one kind
// only: a core grab never conflicts with an XInput2 grab, and an XInput2 grab only with one on the
// very same device id, so the key is tried both ways, on every device id a grab that catches our
// synthesized keys can name. A grab of ours that succeeds is let go at once.
static bool coreGrabbedByOthers(const Connection& c, int keycode)
{
    unsigned long refusedBefore = accessErrorCount();
    XGrabKey(c.dpy, keycode, AnyModifier, c.root, False, GrabModeAsync, GrabModeAsync);
    XSync(c.dpy, False);
    bool refused = accessErrorCount() != refusedBefore;
    if (!refused)
        XUngrabKey(c.dpy, keycode, AnyModifier, c.root);
    return refused;
}

// The device ids an XInput2 key grab may name and still see our keys: all devices, all master
// devices, and each keyboard, master or slave (the XTest keyboard our keys come from among them).
static std::vector<int> keyboardDeviceIds(const Connection& c)
{
    std::vector<int> ids{XIAllDevices, XIAllMasterDevices};
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(c.dpy, XIAllDevices, &count);
    for (int i = 0; devices && i < count; i++)
        if (devices[i].use == XIMasterKeyboard || devices[i].use == XISlaveKeyboard)
            ids.push_back(devices[i].deviceid);
    if (devices)
        XIFreeDeviceInfo(devices);
    return ids;
}

static bool xi2GrabbedByOthers(const Connection& c, int keycode, const std::vector<int>& deviceIds)
{
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{XIAllDevices, int(sizeof bits), bits};
    for (int id : deviceIds) {
        XIGrabModifiers any{int(XIAnyModifier), 0};
        mask.deviceid = id;
        int failed = XIGrabKeycode(c.dpy, id, keycode, c.root, XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1, &any);
        if (failed != 0)
            return true;
        XIGrabModifiers again{int(XIAnyModifier), 0};
        XIUngrabKeycode(c.dpy, id, keycode, c.root, 1, &again);
    }
    return false;
}

static bool grabbedByOthers(const Connection& c, int keycode, const std::vector<int>& deviceIds)
{
    return coreGrabbedByOthers(c, keycode) || xi2GrabbedByOthers(c, keycode, deviceIds);
}

// Keys that only start an application. When a text needs more characters than the keys without
// symbols hold, these are borrowed too: a desktop that acts on one grabs it (and the probe leaves
// it alone), and nothing outside the X server sees our synthesized presses. Keys an application
// acts on itself (Send, Reply, Forward, New, Open, Close, Save, a browser's Home, Search and
// Favorites, the menu key) never qualify: one that reads the changed keymap late would run the
// command instead of typing. Neither do keys with an effect on the machine (power, screen,
// radios, sound, brightness, touchpad).
static bool onlyLaunches(unsigned long sym)
{
    static const unsigned long Launchers[] = {
        XF86XK_Tools,      XF86XK_Shop,  XF86XK_Finance, XF86XK_Messenger,  XF86XK_Game,
        XF86XK_DOS,        XF86XK_Phone, XF86XK_Xfer,    XF86XK_Documents,  XF86XK_Explorer,
        XF86XK_MyComputer, XF86XK_WWW,   XF86XK_Mail,    XF86XK_Calculator, XF86XK_TaskPane,
    };
    return (sym >= XF86XK_Launch0 && sym <= XF86XK_LaunchF) || (sym >= XK_F13 && sym <= XK_F35) ||
           std::find(std::begin(Launchers), std::end(Launchers), sym) != std::end(Launchers);
}

// No symbols at all, or only launcher symbols; never a key with an action the server carries out
// itself (switching the console, ending the server), which a new symbol would not take away.
static bool mayBorrow(XkbDescPtr xkb, int keycode, bool launchers)
{
    if (xkb->server && XkbKeyHasActions(xkb, keycode))
        return false;
    int n = XkbKeyNumSyms(xkb, keycode);
    if (n == 0)
        return !launchers;
    if (!launchers)
        return false;
    const KeySym* syms = XkbKeySymsPtr(xkb, keycode);
    bool any = false;
    for (int i = 0; i < n; i++) {
        if (syms[i] == NoSymbol)
            continue;
        if (!onlyLaunches(syms[i]))
            return false;
        any = true;
    }
    return any;
}

// Keycode 8 stays out: it has no evdev meaning.
std::vector<int> spareKeycodes(const Connection& c)
{
    std::vector<int> spare;
    XkbDescPtr xkb = c.dpy ? XkbGetMap(c.dpy, XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd) : nullptr;
    if (!xkb)
        return spare;
    std::vector<int> deviceIds = keyboardDeviceIds(c);
    for (bool launchers : {false, true})
        for (int kc = std::max(9, int(xkb->min_key_code)); kc <= xkb->max_key_code; kc++)
            if (mayBorrow(xkb, kc, launchers) && !grabbedByOthers(c, kc, deviceIds))
                spare.push_back(kc);
    XkbFreeKeyboard(xkb, 0, True);
    return spare;
}

static bool holds(XkbDescPtr xkb, int keycode, const std::array<char32_t, 4>& characters, int levels)
{
    bool none = std::all_of(characters.begin(), characters.end(), [](char32_t ch) { return ch == 0; });
    if (none)
        return !Originals.count(keycode) && (mayBorrow(xkb, keycode, false) || mayBorrow(xkb, keycode, true));
    if (XkbKeyNumGroups(xkb, keycode) != 1 || XkbKeyGroupWidth(xkb, keycode, 0) != levels)
        return false;
    for (int level = 0; level < levels; level++) {
        char32_t ch = characters[size_t(level)];
        if (XkbKeySymEntry(xkb, keycode, level, 0) != (ch ? keysymOf(ch) : NoSymbol))
            return false;
    }
    return true;
}

// One group of levels symbols. Set by hand: the library's own helper touches the key actions,
// which were not fetched.
static void bindKey(XkbDescPtr xkb, int keycode, const std::array<char32_t, 4>& characters, int levels, int type)
{
    KeySym* place = XkbResizeKeySyms(xkb, keycode, levels);
    if (!place)
        return;
    XkbSymMapRec& m = xkb->map->key_sym_map[keycode];
    m.kt_index[0] = (unsigned char)type;
    m.group_info = XkbSetNumGroups(0, 1);
    m.width = (unsigned char)levels;
    for (int level = 0; level < levels; level++)
        place[level] = characters[size_t(level)] ? keysymOf(characters[size_t(level)]) : NoSymbol;
}

static void restoreKey(XkbDescPtr xkb, int keycode)
{
    auto it = Originals.find(keycode);
    OriginalKey was = it != Originals.end() ? it->second : OriginalKey{};
    KeySym* place = XkbResizeKeySyms(xkb, keycode, int(was.syms.size()));
    if (!place && !was.syms.empty())
        return;
    std::copy(was.syms.begin(), was.syms.end(), place);
    XkbSymMapRec& m = xkb->map->key_sym_map[keycode];
    std::copy(std::begin(was.map.kt_index), std::end(was.map.kt_index), std::begin(m.kt_index));
    m.group_info = was.map.group_info;
    m.width = was.map.width;
    if (it != Originals.end())
        Originals.erase(it);
}

static std::vector<int> applyWrites(XkbDescPtr xkb, const std::vector<KeyWrite>& writes, int levels, int type)
{
    std::vector<int> written;
    for (const KeyWrite& w : writes) {
        if (w.keycode < xkb->min_key_code || w.keycode > xkb->max_key_code)
            continue;
        // A key another client rewrote is theirs now: it is neither written nor, later, restored.
        if (!holds(xkb, w.keycode, w.expected, levels)) {
            Originals.erase(w.keycode);
            continue;
        }
        bool none = std::all_of(w.characters.begin(), w.characters.end(), [](char32_t ch) { return ch == 0; });
        if (none) {
            restoreKey(xkb, w.keycode);
        } else {
            if (!Originals.count(w.keycode)) {
                const KeySym* syms = XkbKeySymsPtr(xkb, w.keycode);
                Originals[w.keycode] = {xkb->map->key_sym_map[w.keycode],
                                        std::vector<KeySym>(syms, syms + XkbKeyNumSyms(xkb, w.keycode))};
            }
            bindKey(xkb, w.keycode, w.characters, levels, type);
        }
        written.push_back(w.keycode);
    }
    return written;
}

std::vector<int> writeBorrowedKeys(const Connection& c, const std::vector<KeyWrite>& writes, int levels)
{
    std::vector<int> written;
    if (!c.dpy || writes.empty())
        return written;
    // Nobody changes the keymap between this read and the write: the keys between the borrowed
    // ones are sent back exactly as the server holds them.
    XGrabServer(c.dpy);
    XkbDescPtr xkb = XkbGetMap(c.dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (xkb) {
        XkbStateRec state{};
        XkbGetState(c.dpy, XkbUseCoreKbd, &state);
        int type = borrowTypeOf(xkb, levels, levels == 4 ? levelThreeBit(xkb, state.group) : 0);
        if (type >= 0)
            written = applyWrites(xkb, writes, levels, type);
        if (!written.empty()) {
            auto [low, high] = std::minmax_element(written.begin(), written.end());
            XkbMapChangesRec changes{};
            changes.changed = XkbKeySymsMask;
            changes.first_key_sym = KeyCode(*low);
            changes.num_key_syms = (unsigned char)(*high - *low + 1);
            XkbChangeMap(c.dpy, xkb, &changes);
        }
        XkbFreeKeyboard(xkb, 0, True);
    }
    XUngrabServer(c.dpy);
    XFlush(c.dpy);
    return written;
}

}  // namespace x11
