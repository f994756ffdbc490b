// How a text is typed on GNOME on Wayland, decided without the desktop: the text split into runs
// of keys the layout has (by keysym) and runs pasted whole, and what cannot be typed at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace textruns {

// One step of typing: keys pressed and released in order, or one paste of text.
struct Run {
    bool paste = false;
    std::vector<uint32_t> keysyms;  // keys: one keysym per key, in order
    std::string text;               // paste: the text, UTF-8
};

// The keysym a character is typed with: Return for a line break, Tab for a tab, the character's
// own keysym otherwise; 0 for the other control characters, which no key types.
uint32_t keysymOf(char32_t c);

// Splits UTF-8 text into runs. Line breaks ("\n", "\r\n" and a lone "\r" each one Return) and
// tabs are always keys: pasted they would land as characters where a key moves on or submits.
// Between them, a stretch whose every character's keysym is typeable goes as keys; a stretch with
// any other character is pasted whole, so what the paste inserts and the keys around it cannot
// pass each other. False with error (and no runs) for text that is not UTF-8, a control
// character, or a Return or Tab that is not typeable.
bool planRuns(std::string_view text, const std::function<bool(uint32_t keysym)>& typeable, std::vector<Run>& runs,
              std::string& error);

}  // namespace textruns
