// Typing's rules on GNOME on Wayland without a desktop: how text splits into key runs and pasted
// runs, what is refused, and which keysyms the compositor's keysym input types on a keymap (every
// layout, no AltGr level, Caps Lock heeded).
#include <gtest/gtest.h>

#include "compositor-keymap.h"
#include "text-runs.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

// Runs written as "K:keys" and "P:text" joined by "|"; Return shows as "⏎", Tab as "⇥".
static std::string describe(const std::vector<textruns::Run>& runs)
{
    std::string out;
    for (const auto& run : runs) {
        out += out.empty() ? "" : "|";
        if (run.paste) {
            out += "P:" + run.text;
            continue;
        }
        out += "K:";
        for (uint32_t k : run.keysyms)
            out += k == XKB_KEY_Return ? "⏎" : k == XKB_KEY_Tab ? "⇥" : std::string(1, char(k));
    }
    return out;
}

// A layout with printable ASCII, Return and Tab.
static bool asciiLayout(uint32_t keysym)
{
    return (keysym >= 0x20 && keysym < 0x7f) || keysym == XKB_KEY_Return || keysym == XKB_KEY_Tab;
}

TEST(GnomeTypingRules, TextSplitsIntoKeyRunsAndPastedStretches)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"abc ABC ~!", "K:abc ABC ~!"},
        {"é", "P:é"},
        {"a é b", "P:a é b"},  // a stretch with one missing character is pasted whole
        {"ab\ncd", "K:ab⏎cd"},
        {"é\nx", "P:é|K:⏎x"},
        {"x\r\ny\rz", "K:x⏎y⏎z"},  // "\r\n" is one line break
        {"中\t中", "P:中|K:⇥|P:中"},
        {"e\xcc\x81", "P:e\xcc\x81"},  // e and a combining acute
        {"\n\n", "K:⏎⏎"},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<textruns::Run> runs;
        std::string error;
        EXPECT_TRUE(textruns::planRuns(text, asciiLayout, runs, error)) << text << ": " << error;
        EXPECT_EQ(describe(runs), expected) << text;
    }
}

TEST(GnomeTypingRules, UntypeableTextIsRefusedWithNoRuns)
{
    auto noTab = [](uint32_t k) { return k != XKB_KEY_Tab && asciiLayout(k); };
    const struct {
        std::string text;
        std::function<bool(uint32_t)> typeable;
        std::string error;
    } cases[] = {
        {"ok\x01", asciiLayout, "the control character U+0001 cannot be typed"},
        {"中\x1b", asciiLayout, "the control character U+001B cannot be typed"},
        {"a\x7f", asciiLayout, "the control character U+007F cannot be typed"},
        {"a\xc2\x85", asciiLayout, "the control character U+0085 cannot be typed"},
        {"ab\xff", asciiLayout, "the text is not UTF-8 at byte 2"},
        {"\xc0\xaf", asciiLayout, "the text is not UTF-8 at byte 0"},       // an overlong "/"
        {"x\xed\xa0\x80", asciiLayout, "the text is not UTF-8 at byte 1"},  // a surrogate
        {"a\tb", noTab, "the layout has no Tab key"},
    };
    for (const auto& c : cases) {
        std::vector<textruns::Run> runs = {textruns::Run{}};
        std::string error;
        EXPECT_FALSE(textruns::planRuns(c.text, c.typeable, runs, error)) << c.text;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(runs.empty()) << c.text;
    }
}

// A keymap from the system's XKB rules, as the compositor builds its own.
static xkb_keymap* keymapOf(xkb_context* context, const char* layouts)
{
    xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
    return xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

TEST(GnomeTypingRules, TypeableKeysymsAreThoseOfEveryLayoutWithoutAltGr)
{
    struct {
        const char* layouts;
        bool capsLocked;
        std::vector<uint32_t> typeable, notTypeable;
    } cases[] = {
        {"us", false, {XKB_KEY_a, XKB_KEY_A, XKB_KEY_asciitilde, XKB_KEY_Tab, XKB_KEY_Return}, {XKB_KEY_eacute}},
        // Under Caps Lock a letter's plain level gives the capital: the compositor would type the
        // wrong case, so letters go by paste; digits are not touched by it.
        {"us", true, {XKB_KEY_1, XKB_KEY_exclam}, {XKB_KEY_a, XKB_KEY_A}},
        // In only one of two layouts: the active one is not known, so neither.
        {"us,ru", false, {XKB_KEY_1, XKB_KEY_Return}, {XKB_KEY_a, XKB_KEY_Cyrillic_zhe}},
        // German: ü has its own key; @ is behind AltGr.
        {"de", false, {XKB_KEY_udiaeresis, XKB_KEY_z}, {XKB_KEY_at}},
    };
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    ASSERT_TRUE(context);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layouts) + (c.capsLocked ? " with Caps Lock" : ""));
        xkb_keymap* keymap = keymapOf(context, c.layouts);
        ASSERT_TRUE(keymap);
        auto typeable = compositorkeymap::typeableKeysyms(keymap, c.capsLocked);
        for (uint32_t k : c.typeable)
            EXPECT_TRUE(typeable.count(k)) << std::hex << k;
        for (uint32_t k : c.notTypeable)
            EXPECT_FALSE(typeable.count(k)) << std::hex << k;
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
}
