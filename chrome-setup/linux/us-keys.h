// The keys of the US layout that type printable ASCII, by evdev code: what a Wayland compositor's
// virtual keyboard takes, whose layout on the desktops we drive is the US one unless the person
// chose another.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace uskeys {

struct Stroke {
    uint32_t code = 0;   // evdev code of the key
    bool shift = false;  // typed with Shift held
};

// The stroke typing the character; none for anything outside printable ASCII (space to tilde):
// control characters are never typed as text (Return would act on the window, not type).
std::optional<Stroke> strokeOf(char16_t c);
// The strokes typing the whole text; none when any character has no stroke.
std::optional<std::vector<Stroke>> strokesOf(std::u16string_view text);

}  // namespace uskeys
