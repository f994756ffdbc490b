// Typing planned without X: which modifiers reach a level whatever Caps Lock says, where a layout
// has each character, and which borrowed key takes which character and when keys go back.
#include <gtest/gtest.h>

#include "typing-plan.h"

using namespace typing;

// Tests the planning of typed text on hand-made key types and layouts, with no display. The first
// test asks for the modifiers that reach a level, the second for the key and modifiers chosen for
// a character, and the third for the borrowed slots given to characters no key has. The third
// carries one Borrowing through its steps, so their order matters.
static const unsigned Shift = ShiftBit, Lock = LockBit, NumLock = 0x10, LevelThree = 0x80;

// Key types as the usual keymaps define them.
static const KeyType OneLevel{0, 1, {}};
// The fields are the modifiers the type heeds, its number of levels, and the combinations that
// lead to a level. Lock is not heeded here, so Caps Lock leaves digits alone.
static const KeyType TwoLevel{Shift, 2, {{Shift, 1}}};
// Shift with Lock is heeded but has no entry, so the pair falls back to level 0: Shift types a
// small letter under Caps Lock.
static const KeyType Alphabetic{Shift | Lock, 2, {{Shift, 1}, {Lock, 1}}};
static const KeyType FourLevel{Shift | LevelThree, 4, {{Shift, 1}, {LevelThree, 2}, {Shift | LevelThree, 3}}};
// Lock swaps the levels within each pair: with Lock on, LevelThree alone gives 3, and adding Shift
// gives 2.
static const KeyType FourLevelAlphabetic{Shift | Lock | LevelThree,
                                         4,
                                         {{Shift, 1},
                                          {Lock, 1},
                                          {LevelThree, 2},
                                          {Shift | LevelThree, 3},
                                          {Lock | LevelThree, 3},
                                          {Shift | Lock | LevelThree, 2}}};
// Num Lock and Shift each give the digit, while both together have no entry and give level 0.
static const KeyType Keypad{Shift | NumLock, 2, {{NumLock, 1}, {Shift, 1}}};

TEST(TypingPlan, ModifiersReachEveryLevelWhateverCapsLockSays)
{
    const unsigned both = Shift | LevelThree;
    // The expected mods are those to press on top of the locked ones; nullopt means no pressable
    // combination reaches the level, while 0 means nothing needs pressing.
    struct Row {
        const char* name;
        const KeyType& type;
        int level;
        unsigned locked;
        unsigned pressable;
        std::optional<unsigned> mods;
    } rows[] = {
        {"letter", Alphabetic, 0, 0, both, 0u},
        {"capital", Alphabetic, 1, 0, both, Shift},
        {"letter under Caps Lock", Alphabetic, 0, Lock, both, Shift},
        {"capital under Caps Lock", Alphabetic, 1, Lock, both, 0u},
        {"digit under Caps Lock", TwoLevel, 0, Lock, both, 0u},
        {"symbol under Caps Lock", TwoLevel, 1, Lock, both, Shift},
        {"AltGr level", FourLevel, 2, 0, both, LevelThree},
        {"AltGr and Shift", FourLevel, 3, 0, both, Shift | LevelThree},
        {"AltGr level without an AltGr key", FourLevel, 2, 0, Shift, std::nullopt},
        {"AltGr letter under Caps Lock", FourLevelAlphabetic, 2, Lock, both, Shift | LevelThree},
        {"AltGr capital under Caps Lock", FourLevelAlphabetic, 3, Lock, both, LevelThree},
        {"keypad digit with Num Lock on", Keypad, 1, NumLock, both, 0u},
        {"keypad digit with Num Lock off", Keypad, 1, 0, both, Shift},
        {"a level the type lacks", OneLevel, 1, 0, both, std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(modifiersFor(r.type, r.level, r.locked, r.pressable), r.mods) << r.name;
}

TEST(TypingPlan, EachCharacterIsTypedWhereTheFewestModifiersReachIt)
{
    Layout layout;
    layout.types = {TwoLevel, Alphabetic, FourLevel};
    layout.pressable = Shift | LevelThree;
    // Each key is a keycode, an index into types, and its characters by level; 0 marks an empty
    // level. Characters on two keys, such as '@' and '€', test the choice between them.
    layout.keys = {
        {38, 1, {U'a', U'A'}},
        {24, 2, {U'q', U'Q', U'@', U'Ω'}},
        {11, 0, {U'2', U'@'}},
        {12, 0, {U'3', U'§'}},
        {30, 2, {U'u', U'U', U'€', 0}},
        {26, 2, {U'e', U'E', U'€', 0}},
        {90, 2, {U'x', U'X', U'ẍ', U'Ẍ'}},
    };
    layout.keys[6].type = 7;  // a type the keymap does not have: the key is left out
    struct Row {
        char32_t ch;
        unsigned locked;
        int keycode;
        unsigned mods;
    } rows[] = {
        {U'a', 0, 38, 0},
        {U'A', 0, 38, Shift},
        {U'a', Lock, 38, Shift},
        {U'A', Lock, 38, 0},
        {U'@', 0, 11, Shift},  // on a tie of one modifier, the lower keycode
        {U'Ω', 0, 24, Shift | LevelThree},
        {U'€', 0, 26, LevelThree},
        {U'§', Lock, 12, Shift},
    };
    for (const Row& r : rows) {
        // Places are worked out anew for each lock state, since Caps Lock changes the modifiers a
        // letter needs.
        auto places = placesOf(layout, r.locked);
        auto it = places.find(r.ch);
        ASSERT_NE(it, places.end()) << uint32_t(r.ch);
        EXPECT_EQ(it->second.keycode, r.keycode) << uint32_t(r.ch);
        EXPECT_EQ(it->second.mods, r.mods) << uint32_t(r.ch);
    }
    EXPECT_FALSE(placesOf(layout, 0).count(U'ẍ'));
    // 'Ω' sits at level 3 of key 24 alone, which needs Shift and LevelThree together.
    layout.pressable = Shift;
    EXPECT_FALSE(placesOf(layout, 0).count(U'Ω')) << "no Level 3 key: the layout lacks it";
}

TEST(TypingPlan, BorrowedKeysAreTakenFreshFirstAndReboundOnlyAfterRest)
{
    Borrowing b;
    // Three keys with two levels each make six slots, in the order offered: 93, 93, 101, 101, 100,
    // 100.
    offerKeys(b, {93, 101, 100}, 2);  // keys without symbols first, then a launcher key
    ASSERT_EQ(b.slots.size(), 6u);
    EXPECT_EQ(b.slots[0].keycode, 93);

    // Two new characters fill the first key's levels: one key changes.
    BindPlan first = planBinding(b, {U'€', U'Ω', U'€'}, {U'€', U'Ω'});
    // The repeated '€' is given one slot, not two.
    ASSERT_EQ(first.assign.size(), 2u);
    EXPECT_EQ(keycodesOf(b, first), std::vector<int>({93}));
    EXPECT_FALSE(first.reuses);
    applyPlan(b, first);
    EXPECT_EQ(charactersOf(b, 93)[1], U'Ω');
    slotOf(b, U'€')->lastUsed = 10;
    slotOf(b, U'Ω')->lastUsed = 12;
    // The time to give back counts from the latest use, 12, not from the earlier 10.
    EXPECT_DOUBLE_EQ(giveBackAt(b), 12 + GiveBackAfter);

    // Already bound: nothing to do.
    EXPECT_TRUE(planBinding(b, {U'Ω'}, {U'Ω'}).assign.empty());

    // These plans are not applied, so each row starts from the same state: key 93 bound to '€'
    // (used at 10) and 'Ω' (used at 12), four slots fresh. Five characters need one used slot:
    // that of '€', or that of 'Ω' when the text also holds '€'.
    struct Row {
        const char* name;
        std::vector<char32_t> missing, text;
        std::vector<int> keycodes;
        bool reuses;
        double notBefore;
    } rows[] = {
        {"fresh slots before used ones, in the order offered", {U'ж', U'з'}, {U'ж', U'з'}, {101}, false, 0},
        {"all fresh slots, then the one unused longest",
         {U'а', U'б', U'в', U'г', U'д'},
         {U'а', U'б', U'в', U'г', U'д'},
         {93, 100, 101},
         true,
         10 + ReuseAfter},
        {"a slot the text needs is never taken",
         {U'а', U'б', U'в', U'г', U'д'},
         {U'а', U'б', U'в', U'г', U'д', U'€'},
         {93, 100, 101},
         true,
         12 + ReuseAfter},
    };
    for (const Row& r : rows) {
        BindPlan plan = planBinding(b, r.missing, r.text);
        // Keycodes are expected in ascending order, not in the order offered.
        EXPECT_EQ(keycodesOf(b, plan), r.keycodes) << r.name;
        EXPECT_EQ(plan.reuses, r.reuses) << r.name;
        // A notBefore of zero or less counts as no wait.
        EXPECT_DOUBLE_EQ(std::max(plan.notBefore, 0.0), r.notBefore) << r.name;
    }
    // Both bound characters are in the text, so of six slots four remain for eight characters.
    BindPlan tooMany = planBinding(b, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8, U'€', U'Ω'});
    EXPECT_EQ(tooMany.assign.size(), 4u) << "only the slots the text leaves free";

    releaseAll(b);
    EXPECT_TRUE(boundKeycodes(b).empty());
    // A negative time means nothing is left to give back.
    EXPECT_LT(giveBackAt(b), 0);
}
