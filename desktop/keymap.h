// The keyboard map on the X side: keycodes of the logic's virtual key numbers, typing any Unicode
// text by binding missing characters to borrowed keys (keys without symbols, launcher keys) in
// few, settled batches, and the keyboard input sources as XKB groups.
#pragma once

#include <cstdint>
#include <string_view>

#include "x11.h"

namespace x11 {

// The X keycode of a virtual key number (0…127); 0 when the key has no equivalent.
int keycodeOfVirtualKey(const Connection& c, uint16_t virtualKey);

// Types the text (UTF-16) as key presses of the current group, binding characters the keyboard
// lacks to borrowed keys first. Every event is posted as our own with userData.
void typeText(const Connection& c, std::u16string_view text, int64_t userData);
// Binds what typeText would bind for the text, waiting as it would, and posts nothing: a typeText
// of the same text right after only presses keys.
void prepareTyping(const Connection& c, std::u16string_view text);
// The typing action is over: the borrowed keys are given back once their last presses have had
// time to be read (restoreDue tells when; restoreIfDue does it).
void endTyping(const Connection& c);
// Seconds until the borrowed keycodes are due back; negative when nothing is borrowed.
double restoreDue();
void restoreIfDue(const Connection& c);
// Gives every borrowed key back at once, for a program that is ending.
void restoreNow(const Connection& c);

struct TypingCounts {
    unsigned keymapChanges = 0;      // keymap changes made (binding batches and restores)
    unsigned charactersBound = 0;    // characters bound to borrowed keys
    double secondsWaited = 0;        // time spent letting earlier changes settle
};
TypingCounts typingCounts();

// ---- Input sources: XKB groups, numbered from 1 ----

// The current group + 1; 0 without XKB.
int currentSource(const Connection& c);
// True when the group types ASCII letters (the key of A gives 'a').
bool sourceTypesAscii(const Connection& c, int source);
// Number of groups on the keyboard.
int sourceCount(const Connection& c);
// Locks the keyboard to the group.
void selectSource(const Connection& c, int source);

}  // namespace x11
