// The thin XKB layer under typing: reads the keyboard into the plain tables of typing-plan.h (the
// active group's keys, modifier keys found by their keysyms, the lock state, the keys typing may
// borrow) and writes borrowed keys back from a fresh read, touching nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "typing-plan.h"
#include "x11.h"

namespace x11 {

struct Keyboard {
    typing::Layout layout;                         // the active group
    int group = 0;                                 // the active group, from 0
    unsigned locked = 0;                           // locked modifiers: Caps Lock, Num Lock
    std::unordered_map<unsigned long, int> keyOf;  // keysym → lowest keycode with it at level 1
    int modifierKey[8] = {};                       // per modifier bit, a key that holds it; 0: none
    int borrowLevels = 2;                          // characters one borrowed key holds
    int borrowType = -1;                           // the key type borrowed keys get; -1: none
};

// Reads the keymap and state. False without XKB.
bool readKeyboard(const Connection& c, Keyboard& k);
// The key of the keysym at level 1 of the active group (Control_L, Return, ...); 0 when none.
int keycodeOfKeysym(const Keyboard& k, unsigned long keysym);
// Keycodes typing may borrow, in the order to take them: first those without symbols in any group,
// then those that only launch an application (XF86Mail, XF86Launch1, F13, ...); never one another
// client holds a grab on (a desktop's hotkey would get the typed character instead of the
// application). A borrowed key goes back with the symbols it had.
std::vector<int> spareKeycodes(const Connection& c);

// The keysym that types a character.
unsigned long keysymOf(char32_t ch);
// The character a keysym types; 0 for keysyms that type none (dead keys, keypad, functions).
char32_t characterOf(unsigned long keysym);

struct KeyWrite {
    int keycode = 0;
    std::array<char32_t, 4> characters{};  // all 0: the key goes back to no symbols
    std::array<char32_t, 4> expected{};    // what the key holds now, as this program wrote it
};
// With the server grabbed, reads the keymap afresh and writes the keys that still hold what was
// expected (a key someone else has rewritten since is no longer ours and stays as it is), in one
// change; every other key is written as the server has it at that moment, so it stays unchanged.
// Returns the keycodes written.
std::vector<int> writeBorrowedKeys(const Connection& c, const std::vector<KeyWrite>& writes, int levels);

}  // namespace x11
