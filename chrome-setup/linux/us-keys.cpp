// The US layout's printable ASCII as evdev strokes; see us-keys.h.
#include "us-keys.h"

#include <linux/input-event-codes.h>

namespace uskeys {

namespace {

// One physical key and both characters it types, so a single row answers for either Shift state.
struct Place {
    char plain, shifted;
    uint32_t code;
};

// Every key that types printable ASCII, with what it types alone and with Shift.
constexpr Place Places[] = {
    {'`', '~', KEY_GRAVE},       {'1', '!', KEY_1},          {'2', '@', KEY_2},     {'3', '#', KEY_3},
    {'4', '$', KEY_4},           {'5', '%', KEY_5},          {'6', '^', KEY_6},     {'7', '&', KEY_7},
    {'8', '*', KEY_8},           {'9', '(', KEY_9},          {'0', ')', KEY_0},     {'-', '_', KEY_MINUS},
    {'=', '+', KEY_EQUAL},       {'q', 'Q', KEY_Q},          {'w', 'W', KEY_W},     {'e', 'E', KEY_E},
    {'r', 'R', KEY_R},           {'t', 'T', KEY_T},          {'y', 'Y', KEY_Y},     {'u', 'U', KEY_U},
    {'i', 'I', KEY_I},           {'o', 'O', KEY_O},          {'p', 'P', KEY_P},     {'[', '{', KEY_LEFTBRACE},
    {']', '}', KEY_RIGHTBRACE},  {'\\', '|', KEY_BACKSLASH}, {'a', 'A', KEY_A},     {'s', 'S', KEY_S},
    {'d', 'D', KEY_D},           {'f', 'F', KEY_F},          {'g', 'G', KEY_G},     {'h', 'H', KEY_H},
    {'j', 'J', KEY_J},           {'k', 'K', KEY_K},          {'l', 'L', KEY_L},     {';', ':', KEY_SEMICOLON},
    {'\'', '"', KEY_APOSTROPHE}, {'z', 'Z', KEY_Z},          {'x', 'X', KEY_X},     {'c', 'C', KEY_C},
    {'v', 'V', KEY_V},           {'b', 'B', KEY_B},          {'n', 'N', KEY_N},     {'m', 'M', KEY_M},
    {',', '<', KEY_COMMA},       {'.', '>', KEY_DOT},        {'/', '?', KEY_SLASH}, {' ', ' ', KEY_SPACE},
};

}  // namespace

std::optional<Stroke> strokeOf(char16_t c)
{
    // Plain is tested before shifted, so space, which stands in both columns, comes out unshifted.
    // 'A' misses plain 'a', matches shifted 'A' and gives KEY_A with Shift.
    for (const Place& p : Places) {
        // The table's character is widened rather than c narrowed: U+0141 cut to eight bits would
        // pass for 'A' (0x41).
        if (c == char16_t(p.plain))
            return Stroke{p.code, false};
        if (c == char16_t(p.shifted))
            return Stroke{p.code, true};
    }
    // Tab, newline, accented letters and surrogate halves end here, since no row holds them.
    return std::nullopt;
}

// All or nothing: "ab\n" gives nullopt, not the strokes of "ab". Empty text gives an empty vector,
// which is still a value and differs from nullopt.
std::optional<std::vector<Stroke>> strokesOf(std::u16string_view text)
{
    std::vector<Stroke> strokes;
    for (char16_t c : text) {
        std::optional<Stroke> s = strokeOf(c);
        if (!s)
            return std::nullopt;
        strokes.push_back(*s);
    }
    return strokes;
}

}  // namespace uskeys
