// Keys on the X side: keycodes of the logic's virtual key numbers and of keysyms in the active
// layout, and typing any Unicode text: characters the layout has with their own keys at whatever
// level, the rest through borrowed keys (keys without symbols that no other client grabs) bound
// in few, settled batches and given back afterwards. Input sources are in input-sources.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "x11.h"

namespace x11 {

// The X keycode of a virtual key number (0…127); 0 when the key has no equivalent. Modifier keys
// are found by what they do (Control_L, Super_L, ...), the others by position.
int keycodeOfVirtualKey(const Connection& c, uint16_t virtualKey);
// The evdev code of a virtual key's place on the keyboard (modifiers included, the Command keys
// being Control keys); 0 when the key has no equivalent. What a Wayland compositor takes.
int evdevOfVirtualKey(uint16_t virtualKey);
// The key of a keysym at the first level of the active layout (Control_L, Return, ...); 0 when
// the layout has none.
int keycodeOfKeysym(const Connection& c, unsigned long keysym);
// Types the text (UTF-16) as key presses of the active layout, whatever Caps Lock says, binding
// characters the layout lacks to borrowed keys first. Every event is our own with userData.
// False, pressing nothing, when some character has no key: the layout lacks it and no key could
// be borrowed for it (none is spare, or the keyboard has no key type to bind it with).
bool typeText(const Connection& c, std::u16string_view text, int64_t userData);
// Binds what typeText would bind for the text, waiting as it would, and posts nothing: a typeText
// of the same text right after only presses keys.
void prepareTyping(const Connection& c, std::u16string_view text);
// Types the text as typeText does when every key it needs is bound already, changing no key and
// waiting for nothing: fit to run with the server grabbed. False, pressing nothing, when some
// character would need a key bound first (the layout was switched since prepareTyping).
bool typePrepared(const Connection& c, std::u16string_view text, int64_t userData);
// The typing action is over: the borrowed keys are given back once their last presses have had
// time to be read (restoreDue tells when; restoreIfDue does it).
void endTyping(const Connection& c);
// Seconds until the borrowed keycodes are due back; negative when nothing is borrowed.
double restoreDue();
void restoreIfDue(const Connection& c);
// Gives every borrowed key back at once, for a program that is ending.
void restoreNow(const Connection& c);

struct TypingCounts {
    unsigned keymapChanges = 0;    // keymap changes made (binding batches and give-backs)
    unsigned charactersBound = 0;  // characters bound to borrowed keys
    double secondsWaited = 0;      // time spent letting earlier changes settle
};
TypingCounts typingCounts();

}  // namespace x11
