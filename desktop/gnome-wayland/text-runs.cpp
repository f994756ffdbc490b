// Splitting text into key runs and pasted runs; see text-runs.h.
#include "text-runs.h"

#include <glib.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>

namespace textruns {

static bool isLineBreak(char32_t c) { return c == '\n' || c == '\r'; }
static bool isKeyOnly(char32_t c) { return isLineBreak(c) || c == '\t'; }
static bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

static std::string codePoint(char32_t c)
{
    char name[16];
    snprintf(name, sizeof name, "U+%04X", unsigned(c));
    return name;
}

uint32_t keysymOf(char32_t c)
{
    if (isLineBreak(c))
        return XKB_KEY_Return;
    if (c == '\t')
        return XKB_KEY_Tab;
    if (isControl(c))
        return 0;
    return xkb_utf32_to_keysym(c);
}

// Decodes strictly (no overlong forms, surrogates or values beyond U+10FFFF); false with the
// byte offset of the first fault.
static bool decode(std::string_view text, std::u32string& out, std::string& error)
{
    const char* end = nullptr;
    if (!g_utf8_validate(text.data(), gssize(text.size()), &end))
        return error = "the text is not UTF-8 at byte " + std::to_string(end - text.data()), false;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p))
        out.push_back(g_utf8_get_char(p));
    return true;
}

// Appends keys to the last run when it is keys too.
static void addKeys(std::vector<Run>& runs, const std::vector<uint32_t>& keysyms)
{
    if (runs.empty() || runs.back().paste)
        runs.push_back(Run{});
    runs.back().keysyms.insert(runs.back().keysyms.end(), keysyms.begin(), keysyms.end());
}

// A stretch between line breaks and tabs: keys when the layout has all of it, else one paste.
static void addStretch(std::vector<Run>& runs, const std::u32string& stretch,
                       const std::function<bool(uint32_t)>& typeable)
{
    std::vector<uint32_t> keysyms;
    for (char32_t c : stretch)
        keysyms.push_back(keysymOf(c));
    bool allKeys = true;
    for (uint32_t k : keysyms)
        allKeys = allKeys && typeable(k);
    if (allKeys)
        return addKeys(runs, keysyms);
    Run paste;
    paste.paste = true;
    for (char32_t c : stretch) {
        char bytes[8];
        paste.text.append(bytes, size_t(g_unichar_to_utf8(gunichar(c), bytes)));
    }
    runs.push_back(std::move(paste));
}

bool planRuns(std::string_view text, const std::function<bool(uint32_t keysym)>& typeable, std::vector<Run>& runs,
              std::string& error)
{
    runs.clear();
    std::u32string characters;
    if (!decode(text, characters, error))
        return false;
    std::u32string stretch;
    for (size_t i = 0; i < characters.size(); i++) {
        char32_t c = characters[i];
        if (isControl(c) && !isKeyOnly(c))
            return runs.clear(), error = "the control character " + codePoint(c) + " cannot be typed", false;
        if (!isKeyOnly(c)) {
            stretch.push_back(c);
            continue;
        }
        if (c == '\r' && i + 1 < characters.size() && characters[i + 1] == '\n')
            continue;  // "\r\n" is one line break, typed at its "\n"
        if (!typeable(keysymOf(c)))
            return runs.clear(), error = std::string("the layout has no ") + (c == '\t' ? "Tab" : "Return") + " key",
                                 false;
        if (!stretch.empty())
            addStretch(runs, stretch, typeable);
        stretch.clear();
        addKeys(runs, {keysymOf(c)});
    }
    if (!stretch.empty())
        addStretch(runs, stretch, typeable);
    return true;
}

}  // namespace textruns
