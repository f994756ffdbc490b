// The US layout's strokes the setup helper types paths with on GNOME on Wayland: the characters
// a path may hold, with Shift where the key's upper level types them, and nothing for what the
// layout cannot type.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <set>
#include <utility>

#include "us-keys.h"

struct StrokeCase {
    char16_t c;
    uint32_t code;
    bool shift;
};

TEST(UsKeys, CharactersOnBothLevelsOfTheirKeys)
{
    const StrokeCase cases[] = {
        {u'a', KEY_A, false},        {u'Q', KEY_Q, true},     {u'm', KEY_M, false},     {u'0', KEY_0, false},
        {u')', KEY_0, true},         {u'1', KEY_1, false},    {u'_', KEY_MINUS, true},  {u'/', KEY_SLASH, false},
        {u'?', KEY_SLASH, true},     {u'~', KEY_GRAVE, true}, {u' ', KEY_SPACE, false}, {u'"', KEY_APOSTROPHE, true},
        {u'|', KEY_BACKSLASH, true}, {u'.', KEY_DOT, false},  {u'+', KEY_EQUAL, true},  {u'{', KEY_LEFTBRACE, true},
    };
    for (const StrokeCase& c : cases) {
        std::optional<uskeys::Stroke> s = uskeys::strokeOf(c.c);
        ASSERT_TRUE(s) << char(c.c);
        EXPECT_EQ(s->code, c.code) << char(c.c);
        EXPECT_EQ(s->shift, c.shift) << char(c.c);
    }
}

// Each printable ASCII character has a stroke of its own: a missing or doubled entry would type
// a path wrongly without any error.
TEST(UsKeys, EveryPrintableCharacterHasItsOwnStroke)
{
    std::set<std::pair<uint32_t, bool>> seen;
    for (char16_t c = 0x20; c <= 0x7e; c++) {
        std::optional<uskeys::Stroke> s = uskeys::strokeOf(c);
        ASSERT_TRUE(s) << "no stroke for '" << char(c) << "'";
        EXPECT_NE(s->code, 0u);
        EXPECT_TRUE(seen.insert({s->code, s->shift}).second) << "'" << char(c) << "' shares its stroke";
    }
}

// Control characters (Return would act on the chooser) and anything beyond ASCII have none, and
// a text holding one is refused whole.
TEST(UsKeys, WhatTheLayoutCannotTypeIsRefusedWhole)
{
    for (char16_t c : {u'\n', u'\t', u'\r', char16_t(0x7f), char16_t(0), u'\u00e9', u'\u20ac', char16_t(0xd83d)})
        EXPECT_FALSE(uskeys::strokeOf(c)) << int(c);
    EXPECT_FALSE(uskeys::strokesOf(u"/tmp/r\u00e9pertoire"));
    EXPECT_FALSE(uskeys::strokesOf(u"/tmp/a\nb"));
    std::optional<std::vector<uskeys::Stroke>> typed = uskeys::strokesOf(u"/A b");
    ASSERT_TRUE(typed);
    ASSERT_EQ(typed->size(), 4u);
    EXPECT_EQ((*typed)[1].code, uint32_t(KEY_A));
    EXPECT_TRUE((*typed)[1].shift);
    EXPECT_EQ((*typed)[2].code, uint32_t(KEY_SPACE));
}
