// Which keys stand for the helpers' modifier flags on this system: Command is Control, so the
// shortcuts a host sends with Command do what they do in applications here, and Super (the
// desktop's own key: overview, lock screen, window moves) is never pressed.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "input.h"

using x11::FlagAlternate, x11::FlagCommand, x11::FlagControl, x11::FlagShift;

TEST(ModifierKeys, CommandIsControlAndSuperIsNeverPressed)
{
    const uint64_t fn = 0x800000;
    const struct {
        uint64_t flags;
        std::vector<unsigned long> keysyms;
    } cases[] = {
        {0, {}},
        {FlagCommand, {XK_Control_L}},
        {FlagControl, {XK_Control_L}},
        {FlagCommand | FlagControl, {XK_Control_L}},
        {FlagCommand | FlagShift, {XK_Control_L, XK_Shift_L}},
        {FlagShift | FlagAlternate | FlagCommand, {XK_Control_L, XK_Alt_L, XK_Shift_L}},
        {FlagAlternate, {XK_Alt_L}},
        {fn, {}},
        {fn | FlagCommand, {XK_Control_L}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(x11::modifierKeysyms(c.flags), c.keysyms) << std::hex << c.flags;
}
