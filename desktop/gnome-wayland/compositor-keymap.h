// The keyboard layout the compositor gives its clients, read as a Wayland client reads it (the
// seat's keyboard sends it as XKB text), and the keysyms the remote-desktop session can type on it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

struct xkb_keymap;

namespace compositorkeymap {

// The keymap the seat's keyboard announces, as XKB text, from the Wayland display named display
// ("" for WAYLAND_DISPLAY). The seat has a keyboard only while some input device exists, so on a
// desktop without a real keyboard a remote-desktop session must have posted a key first. False
// with error set.
bool readKeymapText(const std::string& display, std::string& text, std::string& error);

// The keysyms the compositor's keysym input types exactly on this keymap: those on a key of every
// layout (the compositor types in the active one, which no client that lacks focus is told) at a level
// reached with no modifier or with Shift alone (the compositor presses Shift itself: measured;
// levels behind AltGr are left to the paste, untried), and that level is the one the key gives
// under Caps Lock too when capsLocked.
std::unordered_set<uint32_t> typeableKeysyms(xkb_keymap* keymap, bool capsLocked);

}  // namespace compositorkeymap
