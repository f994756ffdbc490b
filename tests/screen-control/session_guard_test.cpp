// The session guard: what stops a session in which state, the fallback detection's exact
// thresholds when a tap is missing, taps switched off by the system, the deadline as seen by the
// tick and by guardInput, and the parent's death.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake-screen.h"
#include "screen-control.h"

using testing::ElementsAre;

// Each test scripts a desktop with guardWorld, places happenings on its virtual timeline, then
// lets serve run the helper to a set end. The script must be complete before serve is called,
// because serve blocks until the run is over. Afterwards after gives the printed lines and
// stopTimes gives the moments of the stop events, and the tests compare both. Times are seconds
// from start-up on the virtual clock, so a stop can be pinned to an exact tick.
static const char* Editor = "com.example.editor";
// The newline belongs to the command: send passes the bytes on as they are, and a request is one
// line.
static const std::string WatchOn = R"({"cmd":"watch","on":true})"
                                   "\n";

// The pointer starts at a known place, so a test can state a drift from (100, 100). The second
// application gives bringToFront(600) somebody to switch to.
static FakeScreen& guardWorld() { return editorWorld({.other = true, .pointer = Point{100, 100}}); }

// The events and replies after the taps and ready lines, as text with sorted keys.
static std::vector<std::string> after(const FakeRun& run)
{
    // Parsing and dumping again puts the keys in alphabetical order, so comparisons don't depend
    // on the order in which the helper writes them. A line that is not JSON throws here.
    std::vector<std::string> lines;
    // A run that printed fewer than two lines gives an empty list, as the loop body is never
    // entered.
    for (size_t i = 2; i < run.output.size(); i++)
        lines.push_back(J(run.output[i].text).dump());
    return lines;
}

static std::vector<double> stopTimes(const FakeRun& run)
{
    // This searches the raw line, not the reparsed one, so it relies on the helper writing no
    // spaces around the colon. The times count from the start of the run.
    std::vector<double> times;
    for (const auto& line : run.output)
        if (line.text.find(R"("event":"stop")") != std::string::npos)
            times.push_back(line.at);
    return times;
}

// These three are spelled as dump() spells them: keys sorted and no spaces. A constant with its
// keys in another order would never match.
static const std::string OkLine = R"({"ok":true})";
static const std::string UserInput = R"({"event":"stop","reason":"user_input"})";
static const std::string FocusChanged = R"({"event":"stop","reason":"focus_changed"})";

// ---- the taps ----

struct TapCase {
    // The name labels the row in failure messages through PrintTo and has no effect on the run.
    const char* name;
    bool watch, pause;
    double eventAt;
    uint32_t type;
    int64_t userData;
    bool stops;
};

void PrintTo(const TapCase& row, std::ostream* os) { *os << row.name; }
class TapStops : public testing::TestWithParam<TapCase> {};

TEST_P(TapStops, AForeignEventStopsOnlyAWatchingUnpausedSession)
{
    // The event reaches the tap callback through the main queue, which the fake loop empties
    // before it runs a tick. That is why a stop is expected at eventAt itself and not one tick
    // later.
    const TapCase& c = GetParam();
    FakeScreen& w = guardWorld();
    if (c.watch)
        w.at(0.05, send(WatchOn));
    // The pause arrives 0.01 s after the watch command, so the session is already watching when it
    // is paused.
    if (c.pause)
        w.at(0.06, send(R"({"cmd":"pause","on":true})"
                        "\n"));
    w.at(c.eventAt, [&c](FakeScreen& world) { observe(world, c.type, c.userData); });
    FakeRun run = serve(w, Editor, 1.5);
    std::vector<std::string> lines = after(run);
    // The search covers the whole output because the number of replies before the stop differs
    // between rows: none, one or two.
    bool stopped = std::find(lines.begin(), lines.end(), UserInput) != lines.end();
    EXPECT_EQ(stopped, c.stops) << c.name;
    if (c.stops) {
        // The tolerance absorbs the rounding from adding the start time to eventAt and subtracting
        // it again. ElementsAre also demands that there is one stop event and no second.
        EXPECT_THAT(stopTimes(run), ElementsAre(testing::DoubleNear(c.eventAt, 1e-9)));
    }
}

// The grace runs from 0.05 s to 0.45 s, yet the move at 0.1 s must stop the session: the grace
// delays the focus and fallback checks, not the taps. The row with OwnEventTag + 1 shows that the
// tag has to match exactly to count as our own.
INSTANTIATE_TEST_SUITE_P(Table, TapStops,
                         testing::Values(TapCase{"move while watching", true, false, 0.8, MouseMoved, 0, true},
                                         TapCase{"move inside the grace", true, false, 0.1, MouseMoved, 0, true},
                                         TapCase{"scroll", true, false, 0.8, ScrollWheel, 0, true},
                                         TapCase{"other-button press", true, false, 0.8, OtherMouseDown, 0, true},
                                         TapCase{"modifier alone", true, false, 0.8, FlagsChanged, 0, true},
                                         TapCase{"key press", true, false, 0.8, KeyDown, 0, true},
                                         TapCase{"key release is not observed", true, false, 0.8, KeyUp, 0, false},
                                         TapCase{"other-button release is not observed", true, false, 0.8, OtherMouseUp,
                                                 0, false},
                                         TapCase{"own tagged event", true, false, 0.8, MouseMoved, OwnEventTag, false},
                                         TapCase{"own tagged key", true, false, 0.8, KeyDown, OwnEventTag, false},
                                         TapCase{"another tag", true, false, 0.8, MouseMoved, OwnEventTag + 1, true},
                                         TapCase{"paused", true, true, 0.8, MouseMoved, 0, false},
                                         TapCase{"never watching", false, false, 0.8, MouseMoved, 0, false}));

TEST(Taps, ADisabledTapIsEnabledAgainAndEventsKeepArriving)
{
    FakeScreen& w = guardWorld();
    w.at(0.05, send(WatchOn));
    // The two calls switch off the mouse tap and the key tap, each with its own kind of notice.
    // Both notices are queued at 0.5 s, so the helper has handled them by the look at 0.6 s.
    w.at(0.5, systemDisablesTap(true));
    w.at(0.5, systemDisablesTap(false, TapDisabledByUserInput));
    w.at(0.6, [](FakeScreen& world) {
        // A failed ASSERT leaves just this lambda, which is enough to keep the next line from
        // indexing missing taps.
        ASSERT_EQ(world.taps.size(), 2u);
        EXPECT_TRUE(world.taps[0].enabled && world.taps[1].enabled);
    });
    w.at(0.8, personPressesKey());
    FakeRun run = serve(w, Editor, 1.0);
    // The single stop comes from the key press, so the notices themselves added no line.
    EXPECT_THAT(after(run), ElementsAre(OkLine, UserInput));
    EXPECT_THAT(stopTimes(run), ElementsAre(testing::DoubleNear(0.8, 1e-9)));
}

TEST(Taps, ADisabledNoticeNeverStopsTheSession)
{
    FakeScreen& w = guardWorld();
    w.at(0.05, send(WatchOn));
    w.at(0.5, systemDisablesTap(true));
    FakeRun run = serve(w, Editor, 1.0);
    // Nobody touches the mouse or keyboard here, so a stop could only come from the notice being
    // taken for input.
    EXPECT_THAT(after(run), ElementsAre(OkLine));
}

// ---- fallback detection without taps ----

struct PointerCase {
    double drift;         // points from Expected on one axis
    double sinceOwnMove;  // seconds since our own last pointer event, at the checking tick
    bool stops;
};

void PrintTo(const PointerCase& row, std::ostream* os)
{
    *os << "drift " << row.drift << ", own move " << row.sinceOwnMove << " s before";
}
class PointerFallback : public testing::TestWithParam<PointerCase> {};

// Watching from 0.05 s (grace to 0.45 s); at tick 8 (0.8 s) the pointer has drifted and our own
// last pointer event lies sinceOwnMove back. Only that tick may stop: the next is set up quiet.
TEST_P(PointerFallback, StopsOnlyBeyondThreePointsAndAQuarterSecond)
{
    // The drift is applied to both axes with opposite signs. A drift of 3.0 puts the pointer at
    // (103, 97), about 4.24 points away in a straight line, and must still not stop: the limit of
    // three points holds for each axis by itself.
    const PointerCase& c = GetParam();
    FakeScreen& w = guardWorld();
    // With the mouse tap refused, the helper has to compare pointer positions at its ticks.
    w.refuseMouseTap = true;
    w.at(0.05, send(WatchOn));
    // The happening is placed on the tick's own grid point and runs just before it, so
    // sinceOwnMove is the age that the tick itself sees.
    w.atTick(8, [&c](FakeScreen& world) {
        world.pointer = {100 + c.drift, 100 - c.drift};
        noteOwnPointerEvent(now() - c.sinceOwnMove);
    });
    w.atTick(9, [](FakeScreen& world) { world.pointer = {100, 100}; });
    FakeRun run = serve(w, Editor, 1.05);
    std::vector<std::string> lines = after(run);
    // A stopped run has two lines, the reply to watch and the stop. A quiet run has the reply
    // alone.
    EXPECT_EQ(lines.size() == 2 && lines[1] == UserInput, c.stops) << testing::PrintToString(lines);
    if (c.stops) {
        EXPECT_THAT(stopTimes(run), ElementsAre(testing::DoubleNear(0.8, 1e-9)));
    }
}

// A quarter second and 1/1024 s are exact in binary, so the row at 0.25 lies on the limit itself
// and the next one just beyond it. The last row shows that even 50 points are ignored shortly
// after our own move.
INSTANTIATE_TEST_SUITE_P(Table, PointerFallback,
                         testing::Values(PointerCase{3.0, 1.0, false}, PointerCase{3.5, 1.0, true},
                                         PointerCase{-3.5, 1.0, true}, PointerCase{3.5, 0.25, false},
                                         PointerCase{3.5, 0.25 + 1.0 / 1024, true}, PointerCase{50, 0.125, false}));

TEST(PointerFallback, NotWhileATapWatchesTheMouse)
{
    FakeScreen& w = guardWorld();
    w.at(0.05, send(WatchOn));
    // The pointer is set directly, without personMovesMouse, so no tap event is sent. A jump of
    // 300 points that goes unnoticed shows that positions are not compared while the tap exists.
    w.at(0.6, [](FakeScreen& world) { world.pointer = {400, 400}; });
    FakeRun run = serve(w, Editor, 1.0);
    EXPECT_THAT(after(run), ElementsAre(OkLine));
}

struct KeyCase {
    // The press takes effect at this time, but without a key tap it is not noticed before a later
    // tick.
    double pressAt;                      // seconds after start-up; watching from 0.05
    std::optional<double> ownKeyOffset;  // our own last key event relative to the press
    bool stops;
};

void PrintTo(const KeyCase& row, std::ostream* os) { *os << "press at " << row.pressAt << " s"; }
class KeyFallback : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyFallback, IgnoresEarlyPressesAndOnesNearOurOwnKeys)
{
    const KeyCase& c = GetParam();
    FakeScreen& w = guardWorld();
    // Only the key tap is refused, so the press has to be found through
    // secondsSinceHardwareKeyDown.
    w.refuseKeyTap = true;
    w.at(0.05, send(WatchOn));
    w.at(c.pressAt, personPressesKey());
    // This is scripted for the same moment as the press and runs right after it, both well before
    // the next tick. A positive offset notes an own key that lies in the future.
    if (c.ownKeyOffset)
        w.at(c.pressAt, [&c](FakeScreen&) { noteOwnKey(now() + *c.ownKeyOffset); });
    FakeRun run = serve(w, Editor, 1.5);
    std::vector<std::string> lines = after(run);
    EXPECT_EQ(lines.size() == 2 && lines[1] == UserInput, c.stops) << testing::PrintToString(lines);
    if (c.stops) {
        ASSERT_EQ(stopTimes(run).size(), 1u);
        double firstTickAfterGrace = 0.5;
        // The stop falls on the first tick at or after the press, but not before the grace is
        // over. A press at 0.75 gives ceil(7.5) / 10 = 0.8, and one at 0.3 gives max(0.5, 0.3) =
        // 0.5.
        EXPECT_NEAR(stopTimes(run)[0], std::max(firstTickAfterGrace, std::ceil(c.pressAt * 10) / 10), 1e-6);
    }
}

// The press at 0.15 comes 0.1 s after watch and must never stop the run, not even at the ticks
// after the grace. The rows with 0.5 and 0.5 + 1/1024 stand on either side of the limit, before
// and after our own key.
INSTANTIATE_TEST_SUITE_P(Table, KeyFallback,
                         testing::Values(KeyCase{0.15, std::nullopt, false},  // within 0.2 s of watch: ignored
                                         KeyCase{0.3, std::nullopt, true},    // later: stops once the grace is over
                                         KeyCase{0.75, std::nullopt, true},
                                         KeyCase{0.75, -0.5, false},  // exactly half a second after our own key
                                         KeyCase{0.75, 0.5, false},   // exactly half a second before it
                                         KeyCase{0.75, -0.25, false}, KeyCase{0.75, -0.5 - 1.0 / 1024, true},
                                         KeyCase{0.75, 0.5 + 1.0 / 1024, true}));

// ---- focus, grace and activation ----

struct FocusCase {
    // The other application comes to the front at this time and stays there, so a check that is
    // held back still finds it later.
    double switchAt;
    bool activate;  // activate at 0.35 s
    std::optional<double> stopAt;
};

void PrintTo(const FocusCase& row, std::ostream* os)
{
    *os << "switch at " << row.switchAt << " s" << (row.activate ? ", activated" : "");
}
class FocusCheck : public testing::TestWithParam<FocusCase> {};

TEST_P(FocusCheck, WaitsForTheGraceToPass)
{
    const FocusCase& c = GetParam();
    FakeScreen& w = guardWorld();
    // The activate command then only records a step, and who is in front is decided by the script
    // alone.
    w.activationBringsToFront = false;
    w.at(0.05, send(WatchOn));
    if (c.activate)
        w.at(0.35, send(R"({"cmd":"activate"})"
                        "\n"));
    w.at(c.switchAt, bringToFront(600));
    FakeRun run = serve(w, Editor, 3.0);
    // A row without stopAt expects no stop event at all.
    if (!c.stopAt) {
        EXPECT_TRUE(stopTimes(run).empty());
        return;
    }
    // Only the last line is compared because rows with activate have one more reply before it.
    EXPECT_EQ(after(run).back(), FocusChanged);
    EXPECT_THAT(stopTimes(run), ElementsAre(testing::DoubleNear(*c.stopAt, 1e-6)));
}

// The switch at 0.2 is found at tick 0.5, the first after the grace ends at 0.45. With activate at
// 0.35 the wait lasts 1.5 s, to 1.85, so the switch at 0.4 is found at 1.9. A switch on a tick, as
// at 1.0, is seen by that same tick.
INSTANTIATE_TEST_SUITE_P(Table, FocusCheck,
                         testing::Values(FocusCase{0.2, false, 0.5},  // in the 0.4 s grace after watch: seen at its end
                                         FocusCase{1.0, false, 1.0},
                                         FocusCase{0.4, true, 1.9},  // activate at 0.35: focus checks wait until 1.85
                                         FocusCase{2.0, true, 2.0}));

TEST(FocusCheck, NoFrontmostApplicationCountsAsAnotherOne)
{
    FakeScreen& w = guardWorld();
    w.at(0.05, send(WatchOn));
    // Process id 0 stands for nobody in front, the same state that quitApp leaves behind.
    w.at(0.7, bringToFront(0));
    FakeRun run = serve(w, Editor, 1.0);
    EXPECT_THAT(after(run), ElementsAre(OkLine, FocusChanged));
}

// ---- states that are not watching ----

TEST(Idle, IgnoresFocusAndInputButNotTheDeadline)
{
    FakeScreen& w = guardWorld();
    w.at(0.2, bringToFront(600));
    w.at(0.3, personMovesMouse({5, 5}));
    w.at(0.4, personPressesKey());
    // The deadline of 650 ms falls between two ticks, so the stop is expected at 0.7 s. No watch
    // command is sent, which is why the three happenings before it leave no line.
    FakeRun run = serve(w, Editor, 1.0, 650);
    EXPECT_THAT(after(run), ElementsAre(R"({"event":"stop","reason":"expired"})"));
    EXPECT_THAT(stopTimes(run), ElementsAre(testing::DoubleNear(0.7, 1e-6)));
}

TEST(Idle, ATargetThatQuitsStopsWithAppQuit)
{
    FakeScreen& w = guardWorld();
    // Quitting also clears the frontmost application, yet the reason must be app_quit and not
    // focus_changed. The quit at 0.42 s is noticed by the tick at 0.5 s.
    w.at(0.42, quitApp(500));
    FakeRun run = serve(w, Editor, 1.0);
    EXPECT_THAT(after(run), ElementsAre(R"({"event":"stop","reason":"app_quit"})"));
    EXPECT_THAT(stopTimes(run), ElementsAre(testing::DoubleNear(0.5, 1e-6)));
}

TEST(Paused, IgnoresFocusAndTheFallbacksButNotAQuittingTarget)
{
    FakeScreen& w = guardWorld();
    // Without taps, only the fallbacks could notice the pointer jump and the key press below, and
    // the pause has to silence them.
    w.refuseMouseTap = w.refuseKeyTap = true;
    w.at(0.05, send(WatchOn));
    w.at(0.06, send(R"({"cmd":"pause","on":true})"
                    "\n"));
    w.at(0.6, bringToFront(600));
    w.at(0.6, [](FakeScreen& world) { world.pointer = {900, 900}; });
    w.at(0.7, personPressesKey());
    w.at(1.25, quitApp(500));
    FakeRun run = serve(w, Editor, 1.5);
    // The two replies answer watch and pause. The single stop belongs to the quit at 1.25 s, so
    // the earlier focus change, jump and key press printed nothing.
    EXPECT_THAT(after(run), ElementsAre(OkLine, OkLine, R"({"event":"stop","reason":"app_quit"})"));
}

TEST(Stopped, StopsOnceAndKeepsAnsweringQueries)
{
    FakeScreen& w = guardWorld();
    w.at(0.05, send(WatchOn));
    w.at(0.6, personMovesMouse({1, 1}));
    w.at(0.7, personPressesKey());
    w.at(0.8, bringToFront(600));
    // Both commands arrive in one chunk, so this also needs the helper to split its input into
    // lines.
    w.at(0.9, send(R"({"cmd":"stop"})"
                   "\n"
                   R"({"cmd":"status"})"
                   "\n"));
    w.at(1.1, quitApp(500));
    // The deadline at 1.0 s and the quit at 1.1 s both come after the stop and must not print a
    // second one.
    FakeRun run = serve(w, Editor, 1.5, 1000);
    // The stop command is still answered with ok but adds no second event. The status shows that
    // the stop has also ended watching.
    EXPECT_THAT(after(run),
                ElementsAre(OkLine, UserInput, OkLine,
                            R"({"frontmost":false,"ok":true,"paused":false,"stopped":true,"watching":false})"));
}

// ---- guardInput ----

struct GateCase {
    const char* name;
    // This runs at 0.05 s, long before the click, so its commands have been answered by then.
    Happening setUp;
    std::vector<std::string> lines;  // after the setting-up replies
};

void PrintTo(const GateCase& row, std::ostream* os) { *os << row.name; }
class GuardInput : public testing::TestWithParam<GateCase> {};

// A click passes the gate before anything else; the point lies on no window of the target.
TEST_P(GuardInput, RefusesInOrderStoppedPausedNotFrontmostExpired)
{
    FakeScreen& w = guardWorld();
    w.at(0.05, GetParam().setUp);
    // The ticks fall at 0.2 and 0.3 and the deadline at 0.25, so at 0.27 only guardInput can
    // notice that it has passed.
    w.at(0.27, send(R"({"id":1,"cmd":"click","x":1,"y":1})"
                    "\n"));
    FakeRun run = serve(w, Editor, 0.29, 250);  // past the deadline, before the tick sees it
    std::vector<std::string> lines = after(run);
    // The length is checked first, as the iterator arithmetic below would otherwise start before
    // the beginning of the list.
    ASSERT_GE(lines.size(), GetParam().lines.size()) << GetParam().name;
    std::vector<std::string> tail(lines.end() - GetParam().lines.size(), lines.end());
    EXPECT_EQ(tail, GetParam().lines) << GetParam().name;
}

static Happening both(Happening a, Happening b)
{
    // The copies keep both happenings alive after this function returns. Running a before b also
    // fixes the order in which two commands are queued.
    return [a, b](FakeScreen& w) {
        a(w);
        b(w);
    };
}

static const std::string StopCmd = R"({"cmd":"stop"})"
                                   "\n";
static const std::string PauseCmd = R"({"cmd":"pause","on":true})"
                                    "\n";

// A passed deadline is refused with "stopped" because guardInput first turns it into a stop. In
// the third row the stop event comes before the ok of the stop command itself, and pause is still
// answered after it.
INSTANTIATE_TEST_SUITE_P(Table, GuardInput,
                         testing::Values(GateCase{"expired: the stop event comes before the refusal",
                                                  [](FakeScreen&) {},
                                                  {R"({"event":"stop","reason":"expired"})",
                                                   R"({"error":"stopped","id":1,"ok":false})"}},
                                         GateCase{"paused beats not frontmost and expired",
                                                  both(send(PauseCmd), bringToFront(600)),
                                                  {OkLine, R"({"error":"paused","id":1,"ok":false})"}},
                                         GateCase{"stopped beats paused",
                                                  both(send(StopCmd), send(PauseCmd)),
                                                  {R"({"event":"stop","reason":"user_stop"})", OkLine, OkLine,
                                                   R"({"error":"stopped","id":1,"ok":false})"}},
                                         GateCase{"not frontmost beats expired",
                                                  bringToFront(600),
                                                  {R"({"error":"not_frontmost","id":1,"ok":false})"}}));

TEST(GuardInput, LetsInputThroughWhetherOrNotWatchingAndInGrace)
{
    FakeScreen& w = guardWorld();
    // guardInput is called from a happening because it needs a running session. An empty result
    // means that the input may go ahead.
    w.at(0.1, [](FakeScreen&) { EXPECT_EQ(guardInput(), std::nullopt); });
    w.at(0.2, send(WatchOn));
    w.at(0.25, [](FakeScreen&) { EXPECT_EQ(guardInput(), std::nullopt); });
    serve(w, Editor, 0.3);
}

// ---- the parent ----

struct ParentCase {
    double diesAt;
    bool stopFirst;
};

void PrintTo(const ParentCase& row, std::ostream* os)
{
    *os << "parent dies at " << row.diesAt << " s" << (row.stopFirst ? ", stopped first" : "");
}
class ParentGone : public testing::TestWithParam<ParentCase> {};

TEST_P(ParentGone, EndsTheProcessWithStatusZeroAtTheNextTick)
{
    FakeScreen& w = guardWorld();
    if (GetParam().stopFirst)
        w.at(0.05, send(StopCmd));
    w.at(GetParam().diesAt, parentDies());
    FakeRun run = serve(w, Editor, 2.0);
    EXPECT_EQ(run.status, 0);
    // The end must lie between the death and one tick later: a parent that dies at 0.33 is noticed
    // at 0.4. A run that misses it would last until 2.0 and fail the upper bound.
    EXPECT_GT(run.endedAt, GetParam().diesAt - 1e-9);
    EXPECT_LE(run.endedAt, GetParam().diesAt + 0.1 + 1e-9);
    // The two lines of a session stopped first are the user_stop event and the reply to the stop
    // command.
    EXPECT_EQ(after(run).size(), GetParam().stopFirst ? 2u : 0u);  // nothing printed for it
}

// The row at 0.4 dies on a tick, and the last one shows that a stopped session still watches its
// parent.
INSTANTIATE_TEST_SUITE_P(Table, ParentGone,
                         testing::Values(ParentCase{0.33, false}, ParentCase{0.4, false}, ParentCase{1.01, true}));
