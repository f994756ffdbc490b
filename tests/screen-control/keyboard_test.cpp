// Keyboard actions as the sequences they post: typing in chunks of 16 UTF-16 units that keep
// surrogate pairs whole, the text checks in their order, the input-method switch and its restore
// (also after typing stops part-way), key presses with their code, repeat and flags, and the
// per-chunk and per-press tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake-screen.h"
#include "screen-control.h"

using testing::DoubleNear;
using testing::ElementsAre;

static const char* Editor = "com.example.editor";
static constexpr pid_t Target = 500;
static constexpr pid_t Other = 600;
static constexpr InputSource Layout = 1;
static constexpr InputSource Method = 2;

// The editor and another application, with a keyboard layout and an input method to type with.
static FakeScreen& keyboardWorld()
{
    FakeScreen& w = editorWorld({.other = true});
    w.sources = {{Layout, SourceKind::KeyboardLayout}, {Method, SourceKind::InputMethod}};
    w.currentSource = Layout;
    w.asciiLayout = Layout;
    return w;
}

static FakeScreen& inputMethodWorld()
{
    FakeScreen& w = keyboardWorld();
    w.currentSource = Method;
    return w;
}

// Serves these request lines at 0.05 s (for 6.0 s unless told); the answers.
static std::vector<json> run(FakeScreen& w, const std::string& lines, double runFor = 6.0)
{
    return answersTo(w, lines, runFor);
}

static json only(FakeScreen& w, const json& request) { return onlyAnswer(w, request, 6.0); }

static json typeRequest(const std::string& text) { return {{"cmd", "type"}, {"text", text}}; }

static const json Ok = J(R"({"ok":true})");

static json failed(const char* code) { return {{"ok", false}, {"error", code}}; }

static std::vector<std::u16string> chunks(const FakeScreen& w)
{
    std::vector<std::u16string> texts;
    for (const Step& s : w.log)
        if (s.kind == Step::Key && s.key.down)
            texts.push_back(s.key.text);
    return texts;
}

static double waited(const FakeScreen& w)
{
    double total = 0;
    for (const Step& s : w.log)
        total += s.kind == Step::Wait ? s.seconds : 0;
    return total;
}

static const std::string Smile = "\U0001F600";  // two UTF-16 units

// ---- type: chunks ----

TEST(Type, SeventeenCharactersGoAsSixteenAndOne)
{
    FakeScreen& w = keyboardWorld();
    EXPECT_EQ(only(w, typeRequest("abcdefghijklmnopq")), Ok);
    EXPECT_THAT(stepTexts(w),
                ElementsAre("key 0 down f0 own units=16", "key 0 up f0 own units=16", "wait 0.012",
                            "key 0 down f0 own units=1", "key 0 up f0 own units=1", "wait 0.012", "end typing"));
    EXPECT_THAT(chunks(w), ElementsAre(u"abcdefghijklmnop", u"q"));
    EXPECT_EQ(w.log[1].key.text, u"abcdefghijklmnop");
    EXPECT_THAT(session().lastOwnKey - w.start, DoubleNear(0.05 + 0.012, 1e-9));
}

TEST(Type, ASurrogatePairIsNeverSplitBetweenChunks)
{
    FakeScreen& w = keyboardWorld();
    EXPECT_EQ(only(w, typeRequest("fifteen chars.." + Smile + "xyz")), Ok);
    EXPECT_THAT(chunks(w), ElementsAre(u"fifteen chars..", u"\U0001F600xyz"));
}

TEST(Type, SixteenUnitsEndingInAPairAreOneChunk)
{
    FakeScreen& w = keyboardWorld();
    EXPECT_EQ(only(w, typeRequest("fourteen chars" + Smile)), Ok);
    EXPECT_THAT(chunks(w), ElementsAre(u"fourteen chars\U0001F600"));
}

TEST(Type, TabsAndNonLatinTextAreTypedAsTheyAre)
{
    FakeScreen& w = keyboardWorld();
    EXPECT_EQ(only(w, typeRequest("a\tb \u00E9\u4E2D")), Ok);
    EXPECT_THAT(chunks(w), ElementsAre(u"a\tb \u00E9\u4E2D"));
}

TEST(Type, FourThousandUnitsTakeTheirChunkWaitsAndNothingElse)
{
    FakeScreen& w = keyboardWorld();
    EXPECT_EQ(only(w, typeRequest(std::string(4000, 'x'))), Ok);
    EXPECT_EQ(chunks(w).size(), 250u);
    EXPECT_NEAR(waited(w), 3.0, 1e-9);
}

TEST(Type, TwoThousandPairsFillChunksWithoutShortening)
{
    FakeScreen& w = keyboardWorld();
    std::string text;
    for (int i = 0; i < 2000; i++)
        text += Smile;
    EXPECT_EQ(only(w, typeRequest(text)), Ok);
    EXPECT_EQ(chunks(w).size(), 250u);
}

// ---- type: checks in their order ----

struct TextCase {
    const char* name;
    json text;  // null: no "text" member
    const char* code;
};

void PrintTo(const TextCase& row, std::ostream* os) { *os << row.name; }
class TypeRefusal : public testing::TestWithParam<TextCase> {};

// Secure input is on throughout: the text checks come before it.
TEST_P(TypeRefusal, RefusesTheTextBeforeSecureInputAndPostsNothing)
{
    FakeScreen& w = keyboardWorld();
    w.secureInput = true;
    json request = {{"cmd", "type"}, {"id", 4}};
    if (!GetParam().text.is_null())
        request["text"] = GetParam().text;
    json expected = failed(GetParam().code);
    expected["id"] = 4;
    EXPECT_EQ(only(w, request), expected) << GetParam().name;
    EXPECT_TRUE(w.log.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypeRefusal,
    testing::Values(TextCase{"missing", nullptr, "bad_text"}, TextCase{"empty", "", "bad_text"},
                    TextCase{"a number", 5, "bad_text"}, TextCase{"a list", json::array({"a"}), "bad_text"},
                    TextCase{"4001 units", std::string(4001, 'a'), "bad_text"},
                    TextCase{"4000 units plus a pair", std::string(3999, 'a') + Smile, "bad_text"},
                    TextCase{"line feed", "a\nb", "newline"}, TextCase{"carriage return", "a\rb", "newline"},
                    TextCase{"line separator", "a\u2028b", "newline"}, TextCase{"next line", "\u0085", "newline"},
                    TextCase{"form feed", "a\fb", "newline"}, TextCase{"then secure input", "fine", "secure_input"}));

TEST(Type, RefusesToTypeIntoAPasswordField)
{
    FakeScreen& w = keyboardWorld();
    Element password = axElement(Target, {{"AXRole", axText("AXSecureTextField")}});
    w.appElements[Target] = axElement(Target, {{"AXFocusedUIElement", axRef(password)}});
    EXPECT_EQ(only(w, typeRequest("hunter2")), failed("secure_field"));
    EXPECT_TRUE(w.log.empty());
}

TEST(Type, TypesIntoAnOrdinaryFocusedField)
{
    FakeScreen& w = keyboardWorld();
    Element field = axElement(Target, {{"AXRole", axText("AXTextField")}});
    w.appElements[Target] = axElement(Target, {{"AXFocusedUIElement", axRef(field)}});
    EXPECT_EQ(only(w, typeRequest("hi")), Ok);
    EXPECT_THAT(chunks(w), ElementsAre(u"hi"));
}

// ---- type: the input source ----

TEST(Type, SwitchesFromAnInputMethodToTheAsciiLayoutAndBack)
{
    FakeScreen& w = inputMethodWorld();
    EXPECT_EQ(only(w, typeRequest("ok")), Ok);
    EXPECT_THAT(stepTexts(w),
                ElementsAre("select source 1", "wait 0.06", "key 0 down f0 own units=2", "key 0 up f0 own units=2",
                            "wait 0.012", "end typing", "wait 0.04", "select source 2"));
    EXPECT_EQ(w.currentSource, Method);
}

TEST(Type, SwitchesNothingWithoutAnInputMethodOrALayoutToSwitchTo)
{
    struct {
        const char* name;
        InputSource current, ascii;
    } cases[] = {{"a plain layout", Layout, Layout},
                 {"no ASCII layout", Method, 0},
                 {"a source of unknown kind", 9, Layout},
                 {"no source", 0, Layout}};
    for (const auto& c : cases) {
        FakeScreen& w = keyboardWorld();
        w.currentSource = c.current;
        w.asciiLayout = c.ascii;
        EXPECT_EQ(only(w, typeRequest("ok")), Ok) << c.name;
        EXPECT_THAT(stepTexts(w),
                    ElementsAre("key 0 down f0 own units=2", "key 0 up f0 own units=2", "wait 0.012", "end typing"))
            << c.name;
    }
}

// ---- type: stopping part-way ----

struct MidwayCase {
    const char* name;
    Happening change;
    const char* code;
};

void PrintTo(const MidwayCase& row, std::ostream* os) { *os << row.name; }
class TypingStops : public testing::TestWithParam<MidwayCase> {};

// 64 units are four chunks; the world changes after the third, and the layout is restored.
TEST_P(TypingStops, BeforeTheNextChunkAndRestoresTheInputSource)
{
    FakeScreen& w = inputMethodWorld();
    w.afterSteps(2 + 3 * 3, GetParam().change);
    std::vector<json> replies = run(w, typeRequest(std::string(64, 'a')).dump() + "\n");
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), failed(GetParam().code)) << GetParam().name;
    EXPECT_EQ(chunks(w).size(), 3u);
    std::vector<std::string> steps = stepTexts(w);
    EXPECT_THAT(std::vector<std::string>(steps.end() - 4, steps.end()),
                ElementsAre("wait 0.012", "end typing", "wait 0.04", "select source 2"));
    EXPECT_EQ(w.currentSource, Method);
}

INSTANTIATE_TEST_SUITE_P(Table, TypingStops,
                         testing::Values(MidwayCase{"target leaves the front", bringToFront(Other), "not_frontmost"},
                                         MidwayCase{"a pause", [](FakeScreen&) { setPaused(true); }, "not_frontmost"},
                                         MidwayCase{"a stop", [](FakeScreen&) { stopSession("user_stop"); }, "stopped"},
                                         MidwayCase{"a character no key types",
                                                    [](FakeScreen& w) { w.untypeable = u"a"; }, "bad_text"}));

// ---- key ----

struct KeyPressCase {
    const char* extra;  // members added to {"cmd":"key"}
    std::vector<std::string> steps;
};

void PrintTo(const KeyPressCase& row, std::ostream* os) { *os << row.extra; }
class Key : public testing::TestWithParam<KeyPressCase> {};

static std::vector<std::string> presses(int n, const std::string& key, const std::string& flags)
{
    std::vector<std::string> steps;
    for (int i = 0; i < n; i++) {
        steps.push_back("key " + key + " down f" + flags + " own");
        steps.push_back("key " + key + " up f" + flags + " own");
        steps.push_back("wait 0.025");
    }
    return steps;
}

TEST_P(Key, PressesTheKeyWithItsFlags)
{
    FakeScreen& w = keyboardWorld();
    EXPECT_EQ(only(w, J(std::string(R"({"cmd":"key")") + GetParam().extra + "}")), Ok) << GetParam().extra;
    EXPECT_EQ(stepTexts(w), GetParam().steps) << GetParam().extra;
}

INSTANTIATE_TEST_SUITE_P(Table, Key,
                         testing::Values(KeyPressCase{R"(,"code":36)", presses(1, "36", "0")},
                                         KeyPressCase{R"(,"code":36.9)", presses(1, "36", "0")},
                                         KeyPressCase{R"(,"code":-0.5)", presses(1, "0", "0")},
                                         KeyPressCase{R"(,"code":127)", presses(1, "127", "0")},
                                         KeyPressCase{R"(,"code":36,"repeat":0)", presses(1, "36", "0")},
                                         KeyPressCase{R"(,"code":36,"repeat":1)", presses(1, "36", "0")},
                                         KeyPressCase{R"(,"code":36,"repeat":"3")", presses(3, "36", "0")},
                                         KeyPressCase{R"(,"code":36,"repeat":[4])", presses(1, "36", "0")},
                                         KeyPressCase{R"(,"code":51,"mods":["cmd"])", presses(1, "51", "1048576")},
                                         KeyPressCase{R"(,"code":51,"mods":["cmd","ctrl","Shift"])",
                                                      presses(1, "51", "1310720")}));

TEST(Key, RepeatStopsAtOneHundred)
{
    FakeScreen& w = keyboardWorld();
    EXPECT_EQ(only(w, J(R"({"cmd":"key","code":48,"repeat":250})")), Ok);
    EXPECT_EQ(stepTexts(w), presses(100, "48", "0"));
    EXPECT_NEAR(waited(w), 2.5, 1e-9);
    EXPECT_THAT(session().lastOwnKey - w.start, DoubleNear(0.05 + 99 * 0.025, 1e-9));
}

class BadKey : public testing::TestWithParam<const char*> {};

TEST_P(BadKey, IsRefusedWithNothingPosted)
{
    FakeScreen& w = keyboardWorld();
    EXPECT_EQ(only(w, J(std::string(R"({"cmd":"key")") + GetParam() + "}")), failed("bad_key")) << GetParam();
    EXPECT_TRUE(w.log.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BadKey,
                         testing::Values("", R"(,"code":128)", R"(,"code":-1)", R"(,"code":"36")", R"(,"code":null)",
                                         R"(,"code":true)", R"(,"code":4294967332)", R"(,"code":1e300)"));

// A code the keyboard has no key for cannot be pressed: nothing is posted and nothing is ok.
TEST(Key, AKeyTheKeyboardLacksIsRefusedWithNothingPosted)
{
    FakeScreen& w = keyboardWorld();
    w.missingKeys = {52};
    EXPECT_EQ(only(w, J(R"({"cmd":"key","code":52,"repeat":3})")), failed("bad_key"));
    EXPECT_TRUE(w.log.empty());
}

TEST(Key, SecureInputComesBeforeTheKeyCheck)
{
    FakeScreen& w = keyboardWorld();
    w.secureInput = true;
    EXPECT_EQ(only(w, J(R"({"cmd":"key","code":500})")), failed("secure_input"));
    EXPECT_TRUE(w.log.empty());
}

struct PressCase {
    const char* name;
    Happening change;
    json reply;
    size_t presses;
};

void PrintTo(const PressCase& row, std::ostream* os) { *os << row.name; }
class PressesStop : public testing::TestWithParam<PressCase> {};

// Five presses; the world changes after the second. A pause is not looked at between presses.
TEST_P(PressesStop, WhenTheSessionEndsOrTheTargetLeaves)
{
    FakeScreen& w = keyboardWorld();
    w.afterSteps(2 * 3, GetParam().change);
    std::vector<json> replies = run(w, R"({"cmd":"key","code":36,"repeat":5})"
                                       "\n");
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), GetParam().reply) << GetParam().name;
    EXPECT_EQ(stepTexts(w).size(), 3 * GetParam().presses) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, PressesStop,
                         testing::Values(PressCase{"target leaves", bringToFront(Other), failed("not_frontmost"), 2},
                                         PressCase{"stop", [](FakeScreen&) { stopSession("user_stop"); },
                                                   failed("stopped"), 2},
                                         PressCase{"pause", [](FakeScreen&) { setPaused(true); }, Ok, 5}));

// ---- the session guard and the helper's own key events ----

TEST(OwnKeys, DoNotStopAWatchingSessionButThePersonRightAfterDoes)
{
    FakeScreen& w = keyboardWorld();
    w.at(0.05, send(R"({"cmd":"watch","on":true})"
                    "\n"));
    w.at(1.0, send(R"({"cmd":"type","text":"hello there, world"})"
                   "\n"
                   R"({"cmd":"key","code":36,"mods":["shift"]})"
                   "\n"));
    w.at(1.03, personPressesKey());  // while the key command waits
    FakeRun r = serve(w, Editor, 2.0);
    std::vector<json> all = r.objects();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_THAT(std::vector<json>(all.begin() + 2, all.end()),
                ElementsAre(Ok, Ok, Ok, J(R"({"event":"stop","reason":"user_input"})")));
    EXPECT_THAT(r.output[5].at, DoubleNear(1.0 + 2 * 0.012 + 0.025, 1e-9));
}
