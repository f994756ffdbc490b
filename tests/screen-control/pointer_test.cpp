// Pointer actions as the event sequences they post: clicks with their count, button and flags,
// the twelve drag steps, scroll clamps, the refusals before anything is posted, the session
// records, and the guard telling the helper's own events from the person's right after an action.
#include <climits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake-screen.h"
#include "screen-control.h"

using testing::DoubleNear;
using testing::ElementsAre;
using testing::ElementsAreArray;

static const char* Editor = "com.example.editor";
static constexpr pid_t Target = 500;
static constexpr pid_t Other = 600;

// The target's window covers (0,0)-(1000,800); another application's lies at (1200,0).
// The editor's window with the other application's beside it, the pointer over the editor's.
static FakeScreen& pointerWorld()
{
    return editorWorld({.other = true,
                        .pointer = Point{500, 500},
                        .windows = {window(Other, {1200, 0, 400, 400}), window(Target, {0, 0, 1000, 800})}});
}

// Serves these request lines at 0.05 s (for 1.0 s unless told); the answers.
static std::vector<json> run(FakeScreen& w, const std::string& lines, double runFor = 1.0)
{
    return answersTo(w, lines, runFor);
}

static json only(FakeScreen& w, const json& request) { return onlyAnswer(w, request, 1.0); }

static const json Ok = J(R"({"ok":true})");

static json failed(const char* code) { return {{"ok", false}, {"error", code}}; }

// ---- click ----

// The placement, its wait, and n down/up pairs with the waits between them.
static std::vector<std::string> clickSteps(int n, bool right, const std::string& flags)
{
    std::vector<std::string> steps{"mouse 5 10,20 b0 c0 f- own", "wait 0.03"};
    std::string down = right ? "mouse 3 10,20 b1 c" : "mouse 1 10,20 b0 c";
    std::string up = right ? "mouse 4 10,20 b1 c" : "mouse 2 10,20 b0 c";
    for (int i = 1; i <= n; i++) {
        steps.push_back(down + std::to_string(i) + " f" + flags + " own");
        steps.push_back(up + std::to_string(i) + " f" + flags + " own");
        if (i < n)
            steps.push_back("wait 0.04");
    }
    return steps;
}

struct ClickCase {
    const char* extra;  // members added to {"cmd":"click","x":10,"y":20}
    int clicks;
    bool right;
    const char* flags;
};

void PrintTo(const ClickCase& row, std::ostream* os) { *os << row.extra; }
class Click : public testing::TestWithParam<ClickCase> {};

TEST_P(Click, PostsThePlacementAndTheClicks)
{
    const ClickCase& c = GetParam();
    FakeScreen& w = pointerWorld();
    json request = J(std::string(R"({"cmd":"click","x":10,"y":20)") + c.extra + "}");
    EXPECT_EQ(only(w, request), Ok);
    EXPECT_EQ(stepTexts(w), clickSteps(c.clicks, c.right, c.flags)) << c.extra;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Click,
    testing::Values(ClickCase{"", 1, false, "0"}, ClickCase{R"(,"count":0)", 1, false, "0"},
                    ClickCase{R"(,"count":1)", 1, false, "0"}, ClickCase{R"(,"count":-4)", 1, false, "0"},
                    ClickCase{R"(,"count":2)", 2, false, "0"}, ClickCase{R"(,"count":"2")", 2, false, "0"},
                    ClickCase{R"(,"count":2.9)", 2, false, "0"}, ClickCase{R"(,"count":7)", 3, false, "0"},
                    ClickCase{R"(,"count":null)", 1, false, "0"}, ClickCase{R"(,"button":"right")", 1, true, "0"},
                    ClickCase{R"(,"button":"right","count":2)", 2, true, "0"},
                    ClickCase{R"(,"button":"Right")", 1, false, "0"}, ClickCase{R"(,"button":"left")", 1, false, "0"},
                    ClickCase{R"(,"button":"middle")", 1, false, "0"},
                    ClickCase{R"(,"button":["right"])", 1, false, "0"},
                    ClickCase{R"(,"mods":["shift","cmd","shift","junk"])", 1, false, "1179648"},
                    ClickCase{R"(,"mods":["CMD"])", 1, false, "0"}, ClickCase{R"(,"mods":[])", 1, false, "0"},
                    ClickCase{R"(,"mods":"cmd")", 1, false, "0"},
                    ClickCase{R"(,"mods":["ctrl","alt","fn",7,null,["cmd"]])", 1, false, "9175040"}));

TEST(Click, ATripleClickWaitsOnlyTheFixedWaits)
{
    FakeScreen& w = pointerWorld();
    only(w, J(R"({"cmd":"click","x":10,"y":20,"count":3})"));
    double waited = 0;
    for (const Step& s : w.log)
        waited += s.kind == Step::Wait ? s.seconds : 0;
    EXPECT_NEAR(waited, 0.11, 1e-12);
}

TEST(Click, RecordsWhereAndWhenItLeftThePointer)
{
    FakeScreen& w = pointerWorld();
    EXPECT_EQ(only(w, J(R"({"cmd":"click","x":10.5,"y":20,"count":2})")), Ok);
    EXPECT_TRUE(session().expectedSet);
    EXPECT_EQ(session().expected.x, 10.5);
    EXPECT_EQ(session().expected.y, 20);
    EXPECT_THAT(session().lastOwnMouse - w.start, DoubleNear(0.05 + 0.03 + 0.04, 1e-9));
    EXPECT_EQ(pointerLocation().x, 10.5);
}

// ---- drag ----

TEST(Drag, PostsTwelveStepsBetweenThePressAndTheRelease)
{
    FakeScreen& w = pointerWorld();
    EXPECT_EQ(only(w, J(R"({"cmd":"drag","x0":0,"y0":0,"x1":120,"y1":60,"mods":["alt"]})")), Ok);
    std::vector<std::string> steps{"mouse 5 0,0 b0 c0 f- own", "wait 0.03", "mouse 1 0,0 b0 c0 f524288 own"};
    for (int k = 1; k <= 12; k++) {
        steps.push_back("mouse 6 " + std::to_string(10 * k) + "," + std::to_string(5 * k) + " b0 c0 f524288 own");
        steps.push_back("wait 0.015");
    }
    steps.push_back("mouse 2 120,60 b0 c0 f524288 own");
    EXPECT_EQ(stepTexts(w), steps);
    EXPECT_EQ(session().expected.x, 120);
    EXPECT_EQ(session().expected.y, 60);
    EXPECT_THAT(session().lastOwnMouse - w.start, DoubleNear(0.05 + 0.03 + 12 * 0.015, 1e-9));
}

// The steps multiply before they divide; the release lands exactly on the end point.
TEST(Drag, StepsAreComputedMultiplyDivideAdd)
{
    FakeScreen& w = pointerWorld();
    double x0 = 0.1, y0 = 0.3, x1 = 700.7, y1 = 3.3;
    only(w, json{{"cmd", "drag"}, {"x0", x0}, {"y0", y0}, {"x1", x1}, {"y1", y1}});
    ASSERT_EQ(w.log.size(), 28u);
    for (int k = 1; k <= 12; k++) {
        const MouseEvent& m = w.log[2 + 2 * k - 1].mouse;
        EXPECT_EQ(m.at.x, (x1 - x0) * k / 12 + x0) << k;
        EXPECT_EQ(m.at.y, (y1 - y0) * k / 12 + y0) << k;
    }
    EXPECT_EQ(w.log.back().mouse.at.x, x1);
    EXPECT_EQ(w.log.back().mouse.at.y, y1);
}

TEST(Drag, EitherEndOutsideTheTargetPostsNothing)
{
    for (const char* request : {R"({"cmd":"drag","x0":10,"y0":10,"x1":1300,"y1":100})",
                                R"({"cmd":"drag","x0":1300,"y0":100,"x1":10,"y1":10})"}) {
        FakeScreen& w = pointerWorld();
        EXPECT_EQ(only(w, J(request)), failed("outside_app")) << request;
        EXPECT_TRUE(w.log.empty());
    }
}

// ---- move ----

TEST(Move, GoesOverAnotherApplicationWhereClickIsRefused)
{
    FakeScreen& w = pointerWorld();
    std::vector<json> replies = run(w, R"({"cmd":"move","x":1300,"y":100})"
                                       "\n"
                                       R"({"cmd":"click","x":1300,"y":100})"
                                       "\n");
    EXPECT_THAT(replies, ElementsAre(Ok, failed("outside_app")));
    EXPECT_THAT(stepTexts(w), ElementsAre("mouse 5 1300,100 b0 c0 f- own"));
    EXPECT_EQ(session().expected.x, 1300);
    EXPECT_THAT(session().lastOwnMouse - w.start, DoubleNear(0.05, 1e-9));
}

// ---- scroll ----

struct ScrollCase {
    const char* extra;
    const char* event;
};

void PrintTo(const ScrollCase& row, std::ostream* os) { *os << row.extra; }
class Scroll : public testing::TestWithParam<ScrollCase> {};

TEST_P(Scroll, ClampsTheLinesAndPostsOneEvent)
{
    FakeScreen& w = pointerWorld();
    json request = J(std::string(R"({"cmd":"scroll","x":10,"y":20)") + GetParam().extra + "}");
    EXPECT_EQ(only(w, request), Ok);
    EXPECT_THAT(stepTexts(w), ElementsAre("mouse 5 10,20 b0 c0 f- own", "wait 0.02", GetParam().event));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Scroll,
    testing::Values(ScrollCase{R"(,"dx":120,"dy":-75)", "scroll v-50 h50 f0 own"},
                    ScrollCase{"", "scroll v0 h0 f0 own"}, ScrollCase{R"(,"dx":"-7","dy":3.9)", "scroll v3 h-7 f0 own"},
                    ScrollCase{R"(,"dx":50,"dy":-50,"mods":["shift"])", "scroll v-50 h50 f131072 own"},
                    ScrollCase{R"(,"dx":1e300,"dy":{})", "scroll v0 h50 f0 own"}));

TEST(Scroll, AnEventThatCannotBeMadeFailsAfterThePlacement)
{
    FakeScreen& w = pointerWorld();
    w.scrollFails = true;
    EXPECT_EQ(only(w, J(R"({"cmd":"scroll","x":10,"y":20,"dy":3})")), failed("scroll_failed"));
    EXPECT_THAT(stepTexts(w), ElementsAre("mouse 5 10,20 b0 c0 f- own", "wait 0.02"));
    EXPECT_TRUE(session().expectedSet);
    EXPECT_EQ(session().expected.y, 20);
}

// ---- refusals before anything is posted ----

// The guard's refusals (paused, stopped, not in front) are tested once for every input command
// in command_channel_test.

class ActionBadPoint : public testing::TestWithParam<const char*> {};

TEST_P(ActionBadPoint, IsRefusedBeforeAnyEvent)
{
    FakeScreen& w = pointerWorld();
    EXPECT_EQ(only(w, J(GetParam())), failed("bad_point")) << GetParam();
    EXPECT_TRUE(w.log.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ActionBadPoint,
                         testing::Values(R"({"cmd":"click","x":10})", R"({"cmd":"click","x":"10","y":20})",
                                         R"({"cmd":"move","x":10})", R"({"cmd":"move","x":10,"y":"20"})",
                                         R"({"cmd":"scroll","y":10})", R"({"cmd":"drag","x0":10,"y0":20,"x1":30})",
                                         R"({"cmd":"drag","x0":null,"y0":20,"x1":30,"y1":40})",
                                         R"({"cmd":"drag","x0":10,"y0":20,"x1":1300,"y1":"40"})"));

// ---- the session guard and the helper's own events ----

TEST(OwnEvents, DoNotStopAWatchingSessionButThePersonRightAfterDoes)
{
    FakeScreen& w = pointerWorld();
    w.at(0.05, send(R"({"cmd":"watch","on":true})"
                    "\n"));
    w.at(1.0, send(R"({"cmd":"drag","x0":10,"y0":20,"x1":30,"y1":40})"
                   "\n"
                   R"({"cmd":"scroll","x":10,"y":20,"dy":1})"
                   "\n"
                   R"({"cmd":"click","x":10,"y":20,"count":3})"
                   "\n"));
    w.at(1.28, personEvent(LeftMouseDown));  // during the click's waits
    FakeRun r = serve(w, Editor, 2.0);
    std::vector<json> all = r.objects();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_THAT(std::vector<json>(all.begin() + 2, all.end()),
                ElementsAre(Ok, Ok, Ok, Ok, J(R"({"event":"stop","reason":"user_input"})")));
    EXPECT_THAT(r.output[6].at, DoubleNear(1.34, 1e-9));  // once the click returned
}

TEST(OwnEvents, KeepThePointerWhereTheFallbackCheckExpectsIt)
{
    FakeScreen& w = pointerWorld();
    w.refuseMouseTap = true;
    w.at(0.05, send(R"({"cmd":"watch","on":true})"
                    "\n"));
    w.at(1.0, send(R"({"cmd":"drag","x0":10,"y0":20,"x1":300,"y1":400})"
                   "\n"));
    w.at(2.0, personMovesMouse({304, 400}));
    FakeRun r = serve(w, Editor, 3.0);
    std::vector<json> all = r.objects();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3], Ok);
    EXPECT_EQ(all[4], J(R"({"event":"stop","reason":"user_input"})"));
    EXPECT_THAT(r.output[4].at, DoubleNear(2.0, 0.1));  // the next tick
}

// ---- the shared readers ----

struct IntegerCase {
    const char* value;  // JSON text, or nullptr for no member
    int32_t integer;
};

void PrintTo(const IntegerCase& row, std::ostream* os) { *os << (row.value ? row.value : "absent"); }
class IntegerReading : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerReading, TruncatesSaturatesAndDefaultsToZero)
{
    json request = json::object();
    if (GetParam().value)
        request["n"] = J(GetParam().value);
    EXPECT_EQ(integerField(request, "n"), GetParam().integer) << (GetParam().value ? GetParam().value : "absent");
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegerReading,
    testing::Values(IntegerCase{nullptr, 0}, IntegerCase{"7", 7}, IntegerCase{"2.9", 2}, IntegerCase{"-2.9", -2},
                    IntegerCase{"-0.5", 0}, IntegerCase{"true", 1}, IntegerCase{"false", 0},
                    IntegerCase{R"("  -12abc")", -12}, IntegerCase{R"("+3")", 3}, IntegerCase{R"("\n\t 4")", 4},
                    IntegerCase{R"("abc")", 0}, IntegerCase{R"("")", 0}, IntegerCase{R"("- 5")", 0},
                    IntegerCase{R"("3.9")", 3}, IntegerCase{R"("99999999999")", INT32_MAX},
                    IntegerCase{R"("-2147483648")", INT32_MIN}, IntegerCase{R"("-99999999999")", INT32_MIN},
                    IntegerCase{"1e12", INT32_MAX}, IntegerCase{"-1e12", INT32_MIN},
                    IntegerCase{"4294967296", INT32_MAX}, IntegerCase{"-4294967296", INT32_MIN},
                    IntegerCase{"18446744073709551615", INT32_MAX}, IntegerCase{"null", 0}, IntegerCase{"[5]", 0},
                    IntegerCase{R"({"n":5})", 0}));
