// Typing planned without X: where each character of a layout is and which modifiers reach it
// whatever Caps Lock says, and the keys borrowed for characters the layout lacks (which key takes
// which character, when a key may be rebound, when it goes back). The XKB layer reads the keyboard
// into these plain tables and applies what they decide.
#pragma once

#include <array>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace typing {

// Modifier bits as X numbers them.
enum : unsigned { ShiftBit = 1, LockBit = 2, ControlBit = 4 };

// A key type: which modifiers, among those it looks at, choose which level.
struct KeyType {
    unsigned mask = 0;  // modifiers the type looks at
    int levels = 1;
    std::vector<std::pair<unsigned, int>> entries;  // active (modifiers, level) pairs
};

// The level a key of this type gives while these modifiers are on.
int levelOf(const KeyType& type, unsigned mods);
// The fewest of the pressable modifiers that, with the locked ones (Caps Lock, Num Lock), give
// the level; none when no combination does.
std::optional<unsigned> modifiersFor(const KeyType& type, int level, unsigned locked, unsigned pressable);

// One key of the active group: its type and the character of each level (0: none).
struct LayoutKey {
    int keycode = 0;
    int type = 0;
    std::vector<char32_t> characters;
};

// The active group of a keyboard as typing sees it.
struct Layout {
    std::vector<KeyType> types;
    std::vector<LayoutKey> keys;
    unsigned pressable = 0;  // modifiers a key of ours can hold down (Shift, Level 3, ...)
};

// A key to press and the modifiers to hold around it.
struct Place {
    int keycode = 0;
    unsigned mods = 0;
};

// Where each character of the layout is typed under the locked modifiers: at its level with the
// fewest modifiers, the lower keycode on a tie.
std::unordered_map<char32_t, Place> placesOf(const Layout& layout, unsigned locked);

// ---- borrowed keys ----

// One character place on a borrowed key: the key and its level (plain, Shift, Level 3, both).
struct Slot {
    int keycode = 0;
    int level = 0;
    char32_t character = 0;  // 0: free
    double lastUsed = -1e9;  // when its key was last pressed for it
};

struct Borrowing {
    std::vector<Slot> slots;  // in the order the keys were offered, then level
};

// Seconds a slot rests after its last press before it takes another character: a client reads
// the keymap lazily, at its next key event, so a key changed too soon types the new character.
constexpr double ReuseAfter = 0.5;
// Seconds after the last press of a borrowed key before the keys go back.
constexpr double GiveBackAfter = 0.5;

// The keys typing may borrow, in the order to take them, levels characters each; earlier slots of
// these keys are forgotten.
void offerKeys(Borrowing& b, const std::vector<int>& keycodes, int levels);

struct BindPlan {
    std::vector<std::pair<size_t, char32_t>> assign;  // slot index and its new character
    double notBefore = 0;                             // the reused slots have rested by then
    bool reuses = false;                              // a slot that held another character is taken
};

// Binds the missing characters (those without a slot yet) to the slots unused longest that the
// text does not need; slots never used come first, in the order offered, so one change spans few
// keys and the keys offered last are taken only when the others are full.
// Characters beyond the free slots are left out: a later plan binds them.
BindPlan planBinding(const Borrowing& b, const std::vector<char32_t>& missing, const std::vector<char32_t>& text);
void applyPlan(Borrowing& b, const BindPlan& plan);
// The keycodes a plan changes, ascending, each once.
std::vector<int> keycodesOf(const Borrowing& b, const BindPlan& plan);
// The slot holding the character; null when none.
Slot* slotOf(Borrowing& b, char32_t character);
// The characters a borrowed key holds per level (0: none).
std::array<char32_t, 4> charactersOf(const Borrowing& b, int keycode);
// Keys holding at least one character.
std::vector<int> boundKeycodes(const Borrowing& b);
// When the borrowed keys are due back: GiveBackAfter after the last press of any; negative when
// nothing is bound.
double giveBackAt(const Borrowing& b);
// Frees every slot (the keys went back).
void releaseAll(Borrowing& b);

}  // namespace typing
