// Accessibility inspection: points read from requests, which window a point shows (edges, the
// host's windows, near-transparent windows, layers), the ancestor walk of element_at, labels and
// clipped texts, the focus record with its nulls, and the messaging time-out.
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake-screen.h"
#include "screen-control.h"

using testing::ElementsAre;

static const char* Editor = "com.example.editor";
static constexpr pid_t Target = 500;
static constexpr pid_t Other = 600;
static constexpr pid_t Host = 4000;  // the fake's parent process

static FakeScreen& inspectionWorld() { return editorWorld({.other = true}); }

// Serves one request line and answers its reply (the line after the taps and ready events).
static json ask(FakeScreen& w, const std::string& line)
{
    w.at(0.05, send(line + "\n"));
    FakeRun run = serve(w, Editor, 0.5);
    std::vector<json> all = run.objects();
    return all.size() > 2 ? all.back() : json();
}

static json elementAtReply(FakeScreen& w, double x, double y)
{
    return ask(w, json{{"cmd", "element_at"}, {"id", 1}, {"x", x}, {"y", y}}.dump());
}

static AxValue role(const char* name) { return axText(name); }

// ---- points from requests ----

class BadPoint : public testing::TestWithParam<const char*> {};

TEST_P(BadPoint, IsRefusedBeforeAnyHitTest)
{
    FakeScreen& w = inspectionWorld();
    Element hit = axElement(Target, {{"AXRole", role("AXButton")}});
    hit->unresponsive = true;  // a hit test would show as a time-out
    w.hitAreas = {{{0, 0, 1920, 1080}, hit}};
    json reply = ask(w, std::string(R"({"id":3,"cmd":"element_at",)") + GetParam() + "}");
    EXPECT_EQ(reply, J(R"({"ok":false,"error":"bad_point","id":3})"));
    EXPECT_TRUE(w.log.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BadPoint,
                         testing::Values(R"("x":10)", R"("y":10)", R"("x":"10","y":10)", R"("x":10,"y":null)",
                                         R"("x":true,"y":1)", R"("x":[1],"y":1)", R"("x":{},"y":1)"));

TEST(ValidPoint, TakesIntegersAndFractionsAndKeepsThem)
{
    json request = J(R"({"x":-40,"y":12.75,"x1":3})");
    Point p;
    ASSERT_TRUE(validPoint(request, "x", "y", p));
    EXPECT_EQ(p.x, -40);
    EXPECT_EQ(p.y, 12.75);
    EXPECT_FALSE(validPoint(request, "x1", "y1", p));
}

// The parser refuses numbers beyond the double range, so non-finite values come only from within.
TEST(ValidPoint, RefusesNonFiniteNumbers)
{
    Point p{7, 7};
    for (double bad : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        EXPECT_FALSE(validPoint(json{{"x", 1}, {"y", bad}}, "x", "y", p));
        EXPECT_FALSE(validPoint(json{{"x", bad}, {"y", 1}}, "x", "y", p));
    }
    EXPECT_EQ(p.x, 7);
}

// ---- which window a point shows ----

struct WindowCase {
    const char* name;
    std::vector<WindowInfo> windows;  // front to back
    Point at;
    bool inside;
};

void PrintTo(const WindowCase& row, std::ostream* os) { *os << row.name; }
class InsideApp : public testing::TestWithParam<WindowCase> {};

TEST_P(InsideApp, FollowsTheFirstWindowNotLookedThrough)
{
    const WindowCase& c = GetParam();
    FakeScreen& w = inspectionWorld();
    w.windows = c.windows;
    json reply = elementAtReply(w, c.at.x, c.at.y);
    EXPECT_EQ(reply["inside_app"], c.inside) << c.name;
}

static const Rect Main{100, 100, 200, 100};
static WindowInfo noAlpha(pid_t owner, Rect r) { return {owner, 0, std::nullopt, r}; }
static WindowInfo noBounds(pid_t owner) { return {owner, 0, 1.0, std::nullopt}; }

INSTANTIATE_TEST_SUITE_P(
    Table, InsideApp,
    testing::Values(
        WindowCase{"top left corner", {window(Target, Main)}, {100, 100}, true},
        WindowCase{"just inside bottom right", {window(Target, Main)}, {299.999, 199.999}, true},
        WindowCase{"right edge", {window(Target, Main)}, {300, 150}, false},
        WindowCase{"bottom edge", {window(Target, Main)}, {150, 200}, false},
        WindowCase{"nothing there", {window(Target, Main)}, {50, 50}, false},
        WindowCase{"another app above", {window(Other, {0, 0, 400, 400}), window(Target, Main)}, {150, 150}, false},
        WindowCase{"the host above", {window(Host, {0, 0, 400, 400}), window(Target, Main)}, {150, 150}, true},
        WindowCase{
            "alpha 0.01 above", {window(Other, {0, 0, 400, 400}, 0, 0.01), window(Target, Main)}, {150, 150}, true},
        WindowCase{
            "alpha 0.02 above", {window(Other, {0, 0, 400, 400}, 0, 0.02), window(Target, Main)}, {150, 150}, false},
        WindowCase{"alpha missing above", {noAlpha(Other, {0, 0, 400, 400}), window(Target, Main)}, {150, 150}, true},
        WindowCase{"bounds unreadable above", {noBounds(Other), window(Target, Main)}, {150, 150}, true},
        WindowCase{"empty window above", {window(Other, {150, 150, 0, 0}), window(Target, Main)}, {150, 150}, true},
        WindowCase{"target's menu above another app",
                   {window(Target, {140, 140, 50, 80}, 101), window(Other, Main)},
                   {150, 150},
                   true},
        WindowCase{"another app's panel above",
                   {window(Other, {140, 140, 50, 80}, 3), window(Target, Main)},
                   {150, 150},
                   false},
        WindowCase{"negative coordinates", {window(Target, {-1280, -200, 1280, 1024})}, {-1, -200}, true}));

TEST(InsideApp, FalseWithoutAWindowList)
{
    FakeScreen& w = inspectionWorld();
    w.windows = {window(Target, Main)};
    w.noWindowList = true;
    EXPECT_EQ(elementAtReply(w, 150, 150)["inside_app"], false);
}

// ---- element_at: the hit and its ancestors ----

// A window of the target holding a button nested depth containers deep.
struct Nest {
    Element app, window, button;
};

static Nest nestedButton(int depth)
{
    Nest n;
    n.app = axElement(Target, {{"AXRole", role("AXApplication")}, {"AXTitle", axText("Editor")}});
    n.window =
        axElement(Target, {{"AXRole", role("AXWindow")}, {"AXTitle", axText("Doc")}, {"AXParent", axRef(n.app)}});
    Element parent = n.window;
    for (int i = 0; i < depth; i++)
        parent = axElement(Target, {{"AXRole", role("AXGroup")},
                                    {"AXIdentifier", axText("g" + std::to_string(depth - i))},
                                    {"AXParent", axRef(parent)}});
    n.button =
        axElement(Target, {{"AXRole", role("AXButton")}, {"AXTitle", axText("Go")}, {"AXParent", axRef(parent)}});
    return n;
}

static std::vector<std::string> labels(const json& chain)
{
    std::vector<std::string> out;
    for (const auto& record : chain)
        out.push_back(record["role"].get<std::string>() + " " + record["label"].get<std::string>());
    return out;
}

TEST(ElementAt, TheWindowItselfIsAChainOfOne)
{
    FakeScreen& w = inspectionWorld();
    Nest n = nestedButton(0);
    w.windows = {window(Target, Main)};
    w.hitAreas = {{Main, n.window}};
    EXPECT_EQ(elementAtReply(w, 150, 150), J(R"({"ok":true,"inside_app":true,"owner_is_target":1,
        "chain":[{"role":"AXWindow","subrole":null,"label":"Doc","secure":false}],"id":1})"));
}

TEST(ElementAt, TheWalkEndsAtTheWindowWithinFiveEntries)
{
    FakeScreen& w = inspectionWorld();
    Nest n = nestedButton(2);
    w.hitAreas = {{Main, n.button}};
    EXPECT_THAT(labels(elementAtReply(w, 150, 150)["chain"]),
                ElementsAre("AXButton Go", "AXGroup g1", "AXGroup g2", "AXWindow Doc"));
}

TEST(ElementAt, ADeepElementGivesFiveEntriesWithoutTheWindow)
{
    FakeScreen& w = inspectionWorld();
    Nest n = nestedButton(8);
    w.hitAreas = {{Main, n.button}};
    EXPECT_THAT(labels(elementAtReply(w, 150, 150)["chain"]),
                ElementsAre("AXButton Go", "AXGroup g1", "AXGroup g2", "AXGroup g3", "AXGroup g4"));
}

TEST(ElementAt, AnElementWithoutParentEndsTheChain)
{
    FakeScreen& w = inspectionWorld();
    Element lone = axElement(Other, {{"AXRole", role("AXStaticText")}, {"AXValue", axText("Hi")}});
    w.windows = {window(Target, Main)};
    w.hitAreas = {{Main, lone}};
    EXPECT_EQ(elementAtReply(w, 150, 150), J(R"({"ok":true,"inside_app":true,"owner_is_target":0,
        "chain":[{"role":"AXStaticText","subrole":null,"label":"Hi","secure":false}],"id":1})"));
}

TEST(ElementAt, AFailedHitTestStillAnswersFromTheWindowList)
{
    FakeScreen& w = inspectionWorld();
    w.windows = {window(Target, Main)};
    EXPECT_EQ(elementAtReply(w, 150, 150), J(R"({"ok":true,"inside_app":true,"owner_is_target":0,"chain":[],"id":1})"));
}

TEST(ElementAt, SetsTheOneSecondTimeOutForEveryRequest)
{
    FakeScreen& w = inspectionWorld();
    Element frozen = axElement(Target, {{"AXRole", role("AXButton")}});
    frozen->unresponsive = true;
    w.hitAreas = {{Main, frozen}};
    json reply = elementAtReply(w, 150, 150);
    EXPECT_EQ(w.messagingTimeout, 1.0);
    EXPECT_THAT(stepTexts(w), ElementsAre("timeout 1"));
    EXPECT_EQ(reply["chain"], json::array());
    EXPECT_EQ(reply["owner_is_target"], 0);
}

// ---- labels ----

struct LabelCase {
    const char* name;
    std::map<std::string, AxValue, std::less<>> attributes;
    std::string label;
};

void PrintTo(const LabelCase& row, std::ostream* os) { *os << row.name; }
class Labels : public testing::TestWithParam<LabelCase> {};

TEST_P(Labels, JoinsTheReadablePartsInOrder)
{
    freshScreen();
    EXPECT_EQ(labelOf(axElement(Target, GetParam().attributes)), GetParam().label) << GetParam().name;
}

static Element titler(std::map<std::string, AxValue, std::less<>> attributes)
{
    return axElement(Target, std::move(attributes));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Labels,
    testing::Values(
        LabelCase{"static text value", {{"AXRole", role("AXStaticText")}, {"AXValue", axText("Total")}}, "Total"},
        LabelCase{"text field value ignored", {{"AXRole", role("AXTextField")}, {"AXValue", axText("typed")}}, ""},
        LabelCase{"value without role ignored", {{"AXValue", axText("typed")}}, ""},
        LabelCase{"every part in order",
                  {{"AXRole", role("AXLink")},
                   {"AXIdentifier", axText("I")},
                   {"AXHelp", axText("H")},
                   {"AXValue", axText("V")},
                   {"AXPlaceholderValue", axText("P")},
                   {"AXDescription", axText("D")},
                   {"AXTitle", axText("T")},
                   {"AXTitleUIElement", axRef(titler({{"AXValue", axText("E")}}))}},
                  "T \u00B7 D \u00B7 P \u00B7 H \u00B7 I \u00B7 V \u00B7 E"},
        LabelCase{"repeats kept", {{"AXTitle", axText("Save")}, {"AXDescription", axText("Save")}}, "Save \u00B7 Save"},
        LabelCase{"empty and non-text parts skipped",
                  {{"AXRole", role("AXButton")},
                   {"AXTitle", axText("")},
                   {"AXDescription", axNumber(4)},
                   {"AXValue", axBool(true)},
                   {"AXHelp", axText("Help")}},
                  "Help"},
        LabelCase{"title element's empty value wins over its title",
                  {{"AXTitle", axText("Field")},
                   {"AXTitleUIElement", axRef(titler({{"AXValue", axText("")}, {"AXTitle", axText("Name:")}}))}},
                  "Field"},
        LabelCase{"title element's title when its value is no text",
                  {{"AXTitleUIElement", axRef(titler({{"AXValue", axNumber(1)}, {"AXTitle", axText("Name:")}}))}},
                  "Name:"},
        LabelCase{"title element that is no element", {{"AXTitleUIElement", axText("Name:")}}, ""},
        LabelCase{"newlines made spaces after joining",
                  {{"AXTitle", axText("two\nlines\n")}, {"AXDescription", axText("\u2029x ")}},
                  "two lines  \u00B7  x"},
        LabelCase{"nothing", {}, ""}));

TEST(Labels, AreCutAtTwoHundredUnits)
{
    freshScreen();
    std::string label = labelOf(axElement(Target, {{"AXTitle", axText(std::string(300, 'a'))}}));
    EXPECT_EQ(label, std::string(200, 'a'));
}

// ---- clip ----

struct ClipCase {
    const char* name;
    std::string text;
    size_t limit;
    std::string clipped;
};

void PrintTo(const ClipCase& row, std::ostream* os) { *os << row.name; }
class Clip : public testing::TestWithParam<ClipCase> {};

TEST_P(Clip, MakesOneTrimmedLineWithinTheLimit)
{
    EXPECT_EQ(clip(GetParam().text, GetParam().limit), GetParam().clipped) << GetParam().name;
}

static std::string as(size_t n) { return std::string(n, 'a'); }

INSTANTIATE_TEST_SUITE_P(
    Table, Clip,
    testing::Values(ClipCase{"line feed", "two\nwords", 200, "two words"},
                    ClipCase{"CR LF gives two spaces", "two\r\nwords", 200, "two  words"},
                    ClipCase{"every newline", "a\vb\fc\u0085d\u2028e\u2029f", 200, "a b c d e f"},
                    ClipCase{"spaces around", "  word  ", 200, "word"},
                    ClipCase{"tabs, no-break and wide spaces around", "\t\u00A0\u3000word\u2003\t", 200, "word"},
                    ClipCase{"newlines around", "\r\n word\n", 200, "word"},
                    ClipCase{"inner runs kept", "a \t  b", 200, "a \t  b"}, ClipCase{"only blanks", " \n\t ", 200, ""},
                    ClipCase{"empty", "", 200, ""}, ClipCase{"cut without a mark", as(300), 200, as(200)},
                    ClipCase{"counted in UTF-16 units", std::string(100, 'a') + "\u00E9\u00E9\u00E9", 102,
                             std::string(100, 'a') + "\u00E9\u00E9"},
                    ClipCase{"a pair that fits", as(198) + "\U0001F600", 200, as(198) + "\U0001F600"},
                    ClipCase{"a pair is not split at the cut", as(199) + "\U0001F600", 200, as(199)},
                    ClipCase{"blanks after the cut are trimmed", as(199) + "   \n", 200, as(199)},
                    ClipCase{"a blank at the cut stays when text follows", as(199) + "  b", 200, as(199) + " "},
                    ClipCase{"leading blanks do not count", "   " + as(200), 200, as(200)},
                    ClipCase{"malformed bytes become replacement characters",
                             "a\xFF"
                             "b",
                             200,
                             "a\uFFFD"
                             "b"}));

// ---- the focus record ----

static json focusedReply(FakeScreen& w) { return ask(w, R"({"cmd":"focused","id":"f"})"); }

TEST(Focused, AllNullWhenTheTargetHasNoAccessibility)
{
    FakeScreen& w = inspectionWorld();
    w.secureInput = true;
    EXPECT_EQ(focusedReply(w), J(R"({"ok":true,"focused":null,"window_title":null,
        "default_button":null,"secure_input":1,"id":"f"})"));
}

TEST(Focused, NoFocusedElementIsNull)
{
    FakeScreen& w = inspectionWorld();
    Element window = axElement(Target, {{"AXRole", role("AXWindow")}, {"AXTitle", axText("")}});
    w.appElements[Target] = axElement(Target, {{"AXFocusedWindow", axRef(window)}});
    EXPECT_EQ(focusedReply(w), J(R"({"ok":true,"focused":null,"window_title":"",
        "default_button":null,"secure_input":0,"id":"f"})"));
}

TEST(Focused, DescribesTheFocusTheWindowAndItsDefaultButton)
{
    FakeScreen& w = inspectionWorld();
    Element ok = axElement(Target, {{"AXRole", role("AXButton")}, {"AXTitle", axText("OK")}});
    Element window = axElement(Target, {{"AXRole", role("AXWindow")},
                                        {"AXTitle", axText("Report\n" + std::string(200, 'r'))},
                                        {"AXDefaultButton", axRef(ok)}});
    Element password = axElement(Target, {{"AXRole", role("AXTextField")},
                                          {"AXSubrole", axText("AXSecureTextField")},
                                          {"AXValue", axText("hunter2")},
                                          {"AXPlaceholderValue", axText("Password")}});
    w.appElements[Target] =
        axElement(Target, {{"AXFocusedWindow", axRef(window)}, {"AXFocusedUIElement", axRef(password)}});
    json reply = focusedReply(w);
    EXPECT_EQ(reply["focused"], J(R"({"role":"AXTextField","subrole":"AXSecureTextField",
        "label":"Password","secure":true})"));
    EXPECT_EQ(reply["window_title"], "Report " + std::string(153, 'r'));
    EXPECT_EQ(reply["default_button"], "OK");
}

TEST(Focused, AnUnreadableTitleIsNullAndAnUnlabelledButtonEmpty)
{
    FakeScreen& w = inspectionWorld();
    Element button = axElement(Target, {{"AXRole", role("AXButton")}});
    Element window = axElement(Target, {{"AXTitle", axNumber(3)}, {"AXDefaultButton", axRef(button)}});
    w.appElements[Target] = axElement(Target, {{"AXFocusedWindow", axRef(window)}});
    json reply = focusedReply(w);
    EXPECT_EQ(reply["window_title"], nullptr);
    EXPECT_EQ(reply["default_button"], "");
}

TEST(Focused, AnUnresponsiveTargetCostsOneSecondPerRequest)
{
    FakeScreen& w = inspectionWorld();
    w.appElements[Target] = axElement(Target, {});
    w.appElements[Target]->unresponsive = true;
    EXPECT_EQ(focusedReply(w), J(R"({"ok":true,"focused":null,"window_title":null,
        "default_button":null,"secure_input":0,"id":"f"})"));
    EXPECT_THAT(stepTexts(w), ElementsAre("timeout 1", "timeout 1"));
}
