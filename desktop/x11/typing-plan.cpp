// Typing planned without X: levels and modifiers of a layout's keys, and the borrowed keys' slots.
#include "typing-plan.h"

#include <algorithm>
#include <bit>

namespace typing {

int levelOf(const KeyType& type, unsigned mods)
{
    // Bits the type ignores are dropped before the exact match: with mask 3, mods 5 is looked up
    // as 1.
    unsigned seen = mods & type.mask;
    for (const auto& [entryMods, level] : type.entries)
        if (entryMods == seen)
            return level;
    // A combination without an entry gives the first level, so modifiersFor can also reach level 0
    // through an unlisted combination.
    return 0;
}

// Subsets of the pressable bits are tried smallest first: at most eight bits, 256 subsets.
std::optional<unsigned> modifiersFor(const KeyType& type, int level, unsigned locked, unsigned pressable)
{
    std::optional<unsigned> best;
    // Steps down through the subsets of pressable: 5 gives 5, 4, 1, 0.
    for (unsigned s = pressable;; s = (s - 1) & pressable) {
        // Locked bits stay on whatever is pressed. If Shift and Lock each give level 1 and both
        // together have no entry, level 0 under Caps Lock needs Shift held. On equal counts the
        // later, numerically lower subset wins.
        if (levelOf(type, locked | s) == level && (!best || std::popcount(s) <= std::popcount(*best)))
            best = s;
        // Tested after the body so that the empty subset is tried too; stepping on from 0 would
        // wrap round to pressable and never end.
        if (s == 0)
            break;
    }
    return best;
}

std::unordered_map<char32_t, Place> placesOf(const Layout& layout, unsigned locked)
{
    std::unordered_map<char32_t, Place> places;
    for (const LayoutKey& key : layout.keys) {
        if (key.type < 0 || size_t(key.type) >= layout.types.size())
            continue;
        const KeyType& type = layout.types[size_t(key.type)];
        for (size_t level = 0; level < key.characters.size(); level++) {
            char32_t ch = key.characters[level];
            std::optional<unsigned> mods = ch ? modifiersFor(type, int(level), locked, layout.pressable) : std::nullopt;
            if (!mods)
                continue;
            auto it = places.find(ch);
            // When one key has the character at two levels with equally many modifiers, neither
            // test passes and the lower level stays.
            bool better = it == places.end() || std::popcount(*mods) < std::popcount(it->second.mods) ||
                          (std::popcount(*mods) == std::popcount(it->second.mods) && key.keycode < it->second.keycode);
            if (better)
                places[ch] = {key.keycode, *mods};
        }
    }
    return places;
}

// ---- borrowed keys ----

void offerKeys(Borrowing& b, const std::vector<int>& keycodes, int levels)
{
    b.slots.clear();
    for (int keycode : keycodes)
        for (int level = 0; level < levels; level++)
            b.slots.push_back({keycode, level, 0, -1e9});
}

static bool contains(const std::vector<char32_t>& v, char32_t ch)
{
    return std::find(v.begin(), v.end(), ch) != v.end();
}

BindPlan planBinding(const Borrowing& b, const std::vector<char32_t>& missing, const std::vector<char32_t>& text)
{
    BindPlan plan;
    std::vector<char32_t> wanted;
    for (char32_t ch : missing)
        if (!contains(wanted, ch) &&
            std::none_of(b.slots.begin(), b.slots.end(), [&](const Slot& s) { return s.character == ch; }))
            wanted.push_back(ch);
    std::vector<size_t> free;
    // A slot whose character the text uses is not free, so binding one character never evicts
    // another of the same text.
    for (size_t i = 0; i < b.slots.size(); i++)
        if (!b.slots[i].character || !contains(text, b.slots[i].character))
            free.push_back(i);
    // Stable: slots never used keep the order the keys were offered in.
    std::stable_sort(free.begin(), free.end(),
                     [&](size_t x, size_t y) { return b.slots[x].lastUsed < b.slots[y].lastUsed; });
    free.resize(std::min(free.size(), wanted.size()));
    for (size_t i = 0; i < free.size(); i++) {
        const Slot& s = b.slots[free[i]];
        plan.assign.push_back({free[i], wanted[i]});
        // A slot never pressed adds -1e9 + 0.5 and leaves notBefore at 0, so it costs no wait;
        // slots last used at 12.0 and 12.3 give 12.8.
        plan.notBefore = std::max(plan.notBefore, s.lastUsed + ReuseAfter);
        plan.reuses = plan.reuses || s.character != 0;
    }
    return plan;
}

void applyPlan(Borrowing& b, const BindPlan& plan)
{
    // The indexes are only valid while no slot has been erased or moved since planBinding.
    // lastUsed keeps the time of the old character's press.
    for (const auto& [index, ch] : plan.assign)
        b.slots[index].character = ch;
}

std::vector<int> keycodesOf(const Borrowing& b, const BindPlan& plan)
{
    std::vector<int> keycodes;
    for (const auto& [index, ch] : plan.assign)
        keycodes.push_back(b.slots[index].keycode);
    std::sort(keycodes.begin(), keycodes.end());
    // unique drops only adjacent repeats, hence the sort; two levels of one key then make one
    // write.
    keycodes.erase(std::unique(keycodes.begin(), keycodes.end()), keycodes.end());
    return keycodes;
}

Slot* slotOf(Borrowing& b, char32_t character)
{
    for (Slot& s : b.slots)
        if (s.character == character)
            return &s;
    return nullptr;
}

std::array<char32_t, 4> charactersOf(const Borrowing& b, int keycode)
{
    std::array<char32_t, 4> out{};
    for (const Slot& s : b.slots)
        if (s.keycode == keycode && s.level >= 0 && s.level < 4)
            out[size_t(s.level)] = s.character;
    return out;
}

std::vector<int> boundKeycodes(const Borrowing& b)
{
    std::vector<int> keycodes;
    // Comparing with the last keycode is enough because offerKeys puts a key's slots side by side.
    for (const Slot& s : b.slots)
        if (s.character && (keycodes.empty() || keycodes.back() != s.keycode))
            keycodes.push_back(s.keycode);
    return keycodes;
}

double giveBackAt(const Borrowing& b)
{
    double last = -1;
    bool any = false;
    for (const Slot& s : b.slots)
        if (s.character) {
            any = true;
            last = std::max(last, s.lastUsed);
        }
    // Bound but never pressed gives -1 + 0.5, raised to 0: due at once, since a negative time
    // means nothing is borrowed.
    return any ? std::max(0.0, last + GiveBackAfter) : -1;
}

void releaseAll(Borrowing& b)
{
    for (Slot& s : b.slots)
        s.character = 0;
}

}  // namespace typing
