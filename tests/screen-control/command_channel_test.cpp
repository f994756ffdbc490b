// The command channel: framing of request lines, the "id" rule, the error replies for bad lines,
// the input bound and end of input, the command table's routing and the commands answered inline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "fake-screen.h"
#include "screen-control.h"

using testing::ElementsAre;

static const json BadJson = J(R"({"ok":false,"error":"bad_json"})");

static FakeScreen& channelWorld() { return editorWorld({.pointer = Point{100, 100}}); }

class IdRule : public testing::TestWithParam<const char*> {};

TEST_P(IdRule, ReplyCarriesTheRequestIdUnchanged)
{
    json id = J(GetParam());
    FakeScreen& w = channelWorld();
    json request = {{"cmd", "frontmost"}, {"id", id}};
    json unknown = {{"cmd", "nothing"}, {"id", id}};
    FakeRun run = serveLines(w, {request.dump(), unknown.dump()});
    EXPECT_THAT(replies(run), ElementsAre(json{{"ok", true}, {"frontmost", true}, {"id", id}},
                                          json{{"ok", false}, {"error", "unknown_command"}, {"id", id}}));
}

INSTANTIATE_TEST_SUITE_P(EveryJsonType, IdRule,
                         testing::Values("7", "-3", "18446744073709551615", "1.5", R"("a")", R"("")", "null", "true",
                                         "false", "[1,[2,{}]]", R"({"k":{"n":[null]}})"));

TEST(IdRule, NoIdGivesNoId)
{
    FakeScreen& w = channelWorld();
    FakeRun run = serveLines(w, {R"({"cmd":"frontmost"})", R"({"cmd":5})"});
    EXPECT_THAT(replies(run),
                ElementsAre(J(R"({"ok":true,"frontmost":true})"), J(R"({"ok":false,"error":"bad_command"})")));
}

class BadLines : public testing::TestWithParam<std::string> {};

TEST_P(BadLines, GetBadJsonWithoutIdAndTheNextLineIsServed)
{
    FakeScreen& w = channelWorld();
    FakeRun run = serveLines(w, {GetParam(), R"({"id":2,"cmd":"frontmost"})"});
    EXPECT_THAT(replies(run), ElementsAre(BadJson, J(R"({"id":2,"ok":true,"frontmost":true})")));
    EXPECT_EQ(run.status, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, BadLines,
                         testing::Values("", " ", "[1,2]", "{", R"({"id":3,"cmd":"status")", "42", R"("status")",
                                         "null", R"({"id":3,"cmd":"status"} x)", R"({"id":3,"cmd":"status"}{})",
                                         "{\"id\":3,\"cmd\":\"st\xff\"}", "{\"id\":\"\xc3\x28\",\"cmd\":\"status\"}",
                                         R"({"id":3,"cmd":"status",})", R"({'id':3})", R"({"id":1e999,"cmd":"status"})",
                                         std::string(200000, '['),
                                         "{\"id\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
                                         std::string("{\"cmd\":\"status\"\0}", 17)));

TEST(BadLines, DeepButBoundedNestingIsServed)
{
    FakeScreen& w = channelWorld();
    std::string id = std::string(400, '[') + std::string(400, ']');
    FakeRun run = serveLines(w, {R"({"cmd":"frontmost","id":)" + id + "}"});
    ASSERT_EQ(replies(run).size(), 1u);
    EXPECT_EQ(replies(run)[0]["id"], J(id));
}

struct CommandErrorCase {
    std::string line;
    json reply;
};

void PrintTo(const CommandErrorCase& row, std::ostream* os) { *os << row.line; }
class CommandErrors : public testing::TestWithParam<CommandErrorCase> {};

TEST_P(CommandErrors, AnswerWithTheRequestId)
{
    FakeScreen& w = channelWorld();
    FakeRun run = serveLines(w, {GetParam().line});
    EXPECT_THAT(replies(run), ElementsAre(GetParam().reply));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandErrors,
    testing::Values(
        CommandErrorCase{R"({"id":4,"cmd":5})", J(R"({"id":4,"ok":false,"error":"bad_command"})")},
        CommandErrorCase{R"({"id":4})", J(R"({"id":4,"ok":false,"error":"bad_command"})")},
        CommandErrorCase{R"({"id":4,"cmd":null})", J(R"({"id":4,"ok":false,"error":"bad_command"})")},
        CommandErrorCase{R"({"id":4,"cmd":["status"]})", J(R"({"id":4,"ok":false,"error":"bad_command"})")},
        CommandErrorCase{R"({"id":4,"cmd":"Status"})", J(R"({"id":4,"ok":false,"error":"unknown_command"})")},
        CommandErrorCase{R"({"id":4,"cmd":"status "})", J(R"({"id":4,"ok":false,"error":"unknown_command"})")},
        CommandErrorCase{R"({"id":4,"cmd":""})", J(R"({"id":4,"ok":false,"error":"unknown_command"})")}));

TEST(Framing, TwoRequestsInOneChunkGetTwoRepliesInOrder)
{
    FakeScreen& w = channelWorld();
    w.at(0.1, send(R"({"id":1,"cmd":"frontmost"})"
                   "\n"
                   R"({"id":2,"cmd":"cursor"})"
                   "\n"));
    FakeRun run = serve(w, "com.example.editor", 0.5);
    EXPECT_THAT(replies(run), ElementsAre(J(R"({"id":1,"ok":true,"frontmost":true})"),
                                          J(R"({"id":2,"ok":true,"x":100.0,"y":100.0})")));
}

TEST(Framing, ASplitRequestIsHandledWhenItsLineFeedArrives)
{
    FakeScreen& w = channelWorld();
    w.at(0.10, send(R"({"id":1,"cm)"));
    w.at(0.20, send(R"(d":"frontmost"})"));
    w.at(0.30, send("\n"
                    R"({"id":2,)"));
    w.at(0.40, send(R"("cmd":"frontmost"})"
                    "\r\n"));
    FakeRun run = serve(w, "com.example.editor", 0.5);
    ASSERT_EQ(replies(run).size(), 2u);
    EXPECT_EQ(replies(run)[0], J(R"({"id":1,"ok":true,"frontmost":true})"));
    EXPECT_NEAR(run.output[2].at, 0.30, 1e-9);
    EXPECT_EQ(replies(run)[1], J(R"({"id":2,"ok":true,"frontmost":true})"));
}

struct BoundCase {
    size_t heldBytes;  // sent first, without a line feed
    std::string next;  // sent afterwards
    std::optional<int> status;
    size_t replies;
};

void PrintTo(const BoundCase& row, std::ostream* os)
{
    *os << row.heldBytes << " bytes held, then " << row.next.size() << " more";
}
class InputBound : public testing::TestWithParam<BoundCase> {};

TEST_P(InputBound, HoldsAtMostOneMebibyteWithoutALineFeed)
{
    FakeScreen& w = channelWorld();
    w.at(0.1, send(std::string(GetParam().heldBytes, ' ')));
    w.at(0.2, send(GetParam().next));
    FakeRun run = serve(w, "com.example.editor", 0.5);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(replies(run).size(), GetParam().replies);
    if (run.status) {
        EXPECT_NEAR(run.endedAt, 0.2, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InputBound,
                         testing::Values(BoundCase{1048576, "", std::nullopt, 0},  // held
                                         BoundCase{1048576, "x", 2, 0},
                                         BoundCase{1048575, "\n", std::nullopt, 1},  // a full line of blanks: bad_json
                                         BoundCase{1048576, "\n", 2, 0},  // the test comes before any line is taken out
                                         BoundCase{0, std::string(1048577, ' '), 2, 0}));

TEST(InputBound, ALongValidLineIsAnswered)
{
    FakeScreen& w = channelWorld();
    std::string id(1048000, 'i');
    w.at(0.1, send(R"({"cmd":"frontmost","id":")" + id + "\"}\n"));
    FakeRun run = serve(w, "com.example.editor", 0.5);
    ASSERT_EQ(replies(run).size(), 1u);
    EXPECT_EQ(replies(run)[0]["id"], id);
}

TEST(EndOfInput, InTheMiddleOfALineEndsWithStatusZeroAndDropsTheLine)
{
    FakeScreen& w = channelWorld();
    w.at(0.1, send(R"({"id":1,"cmd":"stop"})"));
    w.at(0.2, endOfInput());
    FakeRun run = serve(w, "com.example.editor", 1.0);
    EXPECT_EQ(run.status, 0);
    EXPECT_NEAR(run.endedAt, 0.2, 1e-9);
    EXPECT_THAT(replies(run), ElementsAre());
}

TEST(EndOfInput, AfterAStopStillEndsWithStatusZero)
{
    FakeScreen& w = channelWorld();
    w.at(0.1, send(R"({"id":1,"cmd":"stop"})"
                   "\n"
                   R"({"id":2,"cmd":"status"})"
                   "\n"));
    w.at(0.5, endOfInput());
    FakeRun run = serve(w, "com.example.editor", 1.0);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(
        replies(run),
        ElementsAre(J(R"({"event":"stop","reason":"user_stop"})"), J(R"({"id":1,"ok":true})"),
                    J(R"({"id":2,"ok":true,"stopped":true,"frontmost":true,"watching":false,"paused":false})")));
}

// ---- the command table ----

struct RouteCase {
    const char* cmd;
    json reply;
};

void PrintTo(const RouteCase& row, std::ostream* os) { *os << row.cmd; }
class CommandTable : public testing::TestWithParam<RouteCase> {};

TEST_P(CommandTable, RoutesEveryCommandByExactName)
{
    FakeScreen& w = channelWorld();
    json request = {{"cmd", GetParam().cmd}, {"id", 9}, {"x", 1}, {"y", 1}};
    FakeRun run = serveLines(w, {request.dump()});
    json expected = GetParam().reply;
    expected["id"] = 9;
    ASSERT_FALSE(replies(run).empty());
    EXPECT_EQ(replies(run).back(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandTable,
    testing::Values(
        RouteCase{"status", J(R"({"ok":true,"stopped":false,"frontmost":true,"watching":false,"paused":false})")},
        RouteCase{"activate", J(R"({"ok":true})")}, RouteCase{"frontmost", J(R"({"ok":true,"frontmost":true})")},
        RouteCase{"watch", J(R"({"ok":true})")}, RouteCase{"pause", J(R"({"ok":true})")},
        RouteCase{"capture", J(R"({"ok":false,"error":"no_window"})")},
        RouteCase{"element_at", J(R"({"ok":true,"inside_app":false,"owner_is_target":0,"chain":[]})")},
        RouteCase{"focused",
                  J(R"({"ok":true,"focused":null,"window_title":null,"default_button":null,"secure_input":0})")},
        RouteCase{"cursor", J(R"({"ok":true,"x":100.0,"y":100.0})")},
        RouteCase{"click", J(R"({"ok":false,"error":"outside_app"})")},
        RouteCase{"drag", J(R"({"ok":false,"error":"bad_point"})")}, RouteCase{"move", J(R"({"ok":true})")},
        RouteCase{"scroll", J(R"({"ok":false,"error":"outside_app"})")},
        RouteCase{"type", J(R"({"ok":false,"error":"bad_text"})")},
        RouteCase{"key", J(R"({"ok":false,"error":"bad_key"})")}, RouteCase{"stop", J(R"({"ok":true})")}));

// ---- the commands answered inline ----

TEST(Status, ReportsTheSessionAndWhetherTheTargetIsInFront)
{
    FakeScreen& w = channelWorld();
    w.at(0.05, send(R"({"cmd":"status"})"
                    "\n"));
    w.at(0.10, bringToFront(600));
    w.at(0.15, send(R"({"cmd":"pause","on":true})"
                    "\n"
                    R"({"cmd":"status"})"
                    "\n"));
    FakeRun run = serve(w, "com.example.editor", 0.3);
    EXPECT_THAT(replies(run),
                ElementsAre(J(R"({"ok":true,"stopped":false,"frontmost":true,"watching":false,"paused":false})"),
                            J(R"({"ok":true})"),
                            J(R"({"ok":true,"stopped":false,"frontmost":false,"watching":false,"paused":true})")));
}

struct TruthCase {
    const char* on;  // JSON text of "on", or nullptr for no "on" key
    bool watching;
};

void PrintTo(const TruthCase& row, std::ostream* os) { *os << "on: " << (row.on ? row.on : "absent"); }
class TruthOfOn : public testing::TestWithParam<TruthCase> {};

TEST_P(TruthOfOn, DecidesWatching)
{
    FakeScreen& w = channelWorld();
    json request = {{"cmd", "watch"}};
    if (GetParam().on)
        request["on"] = J(GetParam().on);
    FakeRun run = serveLines(w, {request.dump(), R"({"cmd":"status"})"});
    ASSERT_EQ(replies(run).size(), 2u);
    EXPECT_EQ(replies(run)[0], J(R"({"ok":true})"));
    EXPECT_EQ(replies(run)[1]["watching"], GetParam().watching);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TruthOfOn,
    testing::Values(TruthCase{nullptr, false}, TruthCase{"true", true}, TruthCase{"false", false}, TruthCase{"1", true},
                    TruthCase{"0", false}, TruthCase{"-3", true}, TruthCase{"18446744073709551615", true},
                    TruthCase{"0.5", true}, TruthCase{"0.0", false}, TruthCase{R"("yes")", true},
                    TruthCase{R"("Yes")", true}, TruthCase{R"("true")", true}, TruthCase{R"("T")", true},
                    TruthCase{R"("  +0007")", true}, TruthCase{R"("-1")", true}, TruthCase{R"("0")", false},
                    TruthCase{R"("000")", false}, TruthCase{R"("no")", false}, TruthCase{R"("false")", false},
                    TruthCase{R"("")", false}, TruthCase{R"("  ")", false}, TruthCase{R"("on")", false},
                    TruthCase{R"("+")", false}, TruthCase{"null", false}, TruthCase{"[1]", false},
                    TruthCase{R"({"on":true})", false}));

TEST(Watch, OffStillRearmsAndEndsAPause)
{
    FakeScreen& w = channelWorld();
    w.at(0.1, send(R"({"cmd":"pause","on":true})"
                   "\n"));
    w.at(0.2, [](FakeScreen& world) { world.pointer = {300, 40}; });
    w.at(0.3, send(R"({"cmd":"watch","on":false})"
                   "\n"));
    serve(w, "com.example.editor", 0.5);
    EXPECT_FALSE(session().watching);
    EXPECT_FALSE(session().paused);
    EXPECT_DOUBLE_EQ(*session().watchStart, w.start + 0.3);
    EXPECT_DOUBLE_EQ(*session().grace, w.start + 0.3 + 0.4);
    EXPECT_TRUE(session().expectedSet);
    EXPECT_EQ(session().expected.x, 300);
    EXPECT_EQ(session().expected.y, 40);
}

TEST(Pause, ResumingRearmsWithTheLongerGraceAndKeepsWatching)
{
    FakeScreen& w = channelWorld();
    w.at(0.1, send(R"({"cmd":"watch","on":true})"
                   "\n"));
    w.at(0.2, send(R"({"cmd":"pause","on":true})"
                   "\n"));
    w.at(0.3, [](FakeScreen&) { EXPECT_TRUE(session().watching && session().paused); });
    w.at(0.4, send(R"({"cmd":"pause","on":false})"
                   "\n"));
    serve(w, "com.example.editor", 0.5);
    EXPECT_TRUE(session().watching);
    EXPECT_FALSE(session().paused);
    EXPECT_DOUBLE_EQ(*session().watchStart, w.start + 0.4);
    EXPECT_DOUBLE_EQ(*session().grace, w.start + 0.4 + 0.6);
}

TEST(Stopped, RefusesWatchAndActivateButAcceptsPauseAndQueries)
{
    FakeScreen& w = channelWorld();
    FakeRun run = serveLines(w, {R"({"id":1,"cmd":"stop"})", R"({"id":2,"cmd":"watch","on":true})",
                                 R"({"id":3,"cmd":"activate"})", R"({"id":4,"cmd":"pause","on":true})",
                                 R"({"id":5,"cmd":"stop"})", R"({"id":6,"cmd":"status"})",
                                 R"({"id":7,"cmd":"capture"})", R"({"id":8,"cmd":"click","x":1,"y":1})"});
    EXPECT_THAT(
        replies(run),
        ElementsAre(J(R"({"event":"stop","reason":"user_stop"})"), J(R"({"id":1,"ok":true})"),
                    J(R"({"id":2,"ok":false,"error":"stopped"})"), J(R"({"id":3,"ok":false,"error":"stopped"})"),
                    J(R"({"id":4,"ok":true})"), J(R"({"id":5,"ok":true})"),
                    J(R"({"id":6,"ok":true,"stopped":true,"frontmost":true,"watching":false,"paused":true})"),
                    J(R"({"id":7,"ok":false,"error":"stopped"})"), J(R"({"id":8,"ok":false,"error":"stopped"})")));
    EXPECT_TRUE(stepTexts(w).empty());  // the refused activate asked nothing of the system
}

TEST(Activate, AsksTheTargetToComeForwardAndDelaysFocusChecks)
{
    FakeScreen& w = channelWorld();
    w.activationBringsToFront = false;
    w.at(0.1, send(R"({"id":1,"cmd":"activate"})"
                   "\n"));
    FakeRun run = serve(w, "com.example.editor", 0.3);
    EXPECT_THAT(replies(run), ElementsAre(J(R"({"id":1,"ok":true})")));
    EXPECT_THAT(stepTexts(w), ElementsAre("activate 500"));
    EXPECT_DOUBLE_EQ(*session().grace, w.start + 0.1 + 1.5);
    EXPECT_FALSE(session().watching || session().paused);
}

TEST(Activate, AQuitTargetGivesAppQuit)
{
    FakeScreen& w = channelWorld();
    w.at(0.15, quitApp(500));
    w.at(0.15, send(R"({"id":1,"cmd":"activate"})"
                    "\n"));
    FakeRun run = serve(w, "com.example.editor", 0.3);
    EXPECT_THAT(replies(run), ElementsAre(J(R"({"id":1,"ok":false,"error":"app_quit"})"),
                                          J(R"({"event":"stop","reason":"app_quit"})")));
    EXPECT_TRUE(stepTexts(w).empty());
}

TEST(Cursor, ReportsThePointerWithFractions)
{
    FakeScreen& w = channelWorld();
    w.pointer = {-12.5, 7.25};
    FakeRun run = serveLines(w, {R"({"id":"c","cmd":"cursor"})"});
    EXPECT_THAT(replies(run), ElementsAre(J(R"({"id":"c","ok":true,"x":-12.5,"y":7.25})")));
}

TEST(Focused, RepliesWithTheFocusRecordAndNeverFails)
{
    FakeScreen& w = channelWorld();
    w.secureInput = true;
    FakeRun run = serveLines(w, {R"({"id":1,"cmd":"stop"})", R"({"id":2,"cmd":"focused"})"});
    ASSERT_EQ(replies(run).size(), 3u);
    EXPECT_EQ(replies(run)[2], J(R"({"id":2,"ok":true,"focused":null,"window_title":null,
                                     "default_button":null,"secure_input":1})"));
}

TEST(Stop, FirstStopPrintsTheEventBeforeItsReplyAndOnlyOnce)
{
    FakeScreen& w = channelWorld();
    FakeRun run = serveLines(w, {R"({"id":1,"cmd":"stop"})", R"({"id":2,"cmd":"stop"})"});
    EXPECT_THAT(replies(run), ElementsAre(J(R"({"event":"stop","reason":"user_stop"})"), J(R"({"id":1,"ok":true})"),
                                          J(R"({"id":2,"ok":true})")));
}

class NumberText : public testing::TestWithParam<Point> {};
static void PrintTo(const Point& p, std::ostream* os) { *os << json(p.x).dump() << ", " << json(p.y).dump(); }
// Row names: the two numbers as the serialiser writes them.
static std::string rowName(const testing::TestParamInfo<Point>& info)
{
    std::string name = json(info.param.x).dump() + "_" + json(info.param.y).dump();
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// Replies write numbers themselves where they can; the text must be the serialiser's own.
TEST_P(NumberText, CursorCoordinatesAreWrittenAsTheJsonLibraryWritesThem)
{
    FakeScreen& w = channelWorld();
    w.pointer = GetParam();
    FakeRun run = serveLines(w, {R"({"id":-7,"cmd":"cursor"})"});
    ASSERT_EQ(run.output.size(), 3u);
    json expected = {{"ok", true}, {"x", GetParam().x}, {"y", GetParam().y}, {"id", -7}};
    EXPECT_EQ(J(run.output[2].text).dump(), expected.dump());
    EXPECT_NE(run.output[2].text.find("\"x\":" + json(GetParam().x).dump()), std::string::npos);
    EXPECT_NE(run.output[2].text.find("\"y\":" + json(GetParam().y).dump()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, NumberText,
                         testing::Values(Point{100, -3}, Point{0.0, -0.0}, Point{1e14, -1e15},
                                         Point{1e16, 123456789012345.0}, Point{0.1, -2.5e-8},
                                         Point{-1e300, 4503599627370497.0}),
                         rowName);

// ---- the guard in front of every command that posts input ----

// A request each input command carries out in inputWorld, posting events at once.
static const std::map<std::string_view, const char*> InputRequests = {
    {"click", R"({"cmd":"click","x":10,"y":20})"}, {"drag", R"({"cmd":"drag","x0":10,"y0":20,"x1":30,"y1":40})"},
    {"move", R"({"cmd":"move","x":10,"y":20})"},   {"scroll", R"({"cmd":"scroll","x":10,"y":20,"dy":1})"},
    {"type", R"({"cmd":"type","text":"hello"})"},  {"key", R"({"cmd":"key","code":36})"},
};

// The editor's window under every point above, and an input method in use that typing switches away from.
static FakeScreen& inputWorld()
{
    FakeScreen& w = editorWorld({.other = true, .windows = {window(EditorPid, {0, 0, 1000, 800})}});
    w.sources = {{1, SourceKind::KeyboardLayout}, {2, SourceKind::InputMethod}};
    w.currentSource = 2;
    w.asciiLayout = 1;
    return w;
}

// Every row of the command table that needs input allowed: refused while paused, once stopped and
// with the target behind, before anything is posted; let through otherwise.
TEST(InputCommands, AreRefusedPausedStoppedOrBehindBeforeAnythingIsPosted)
{
    struct {
        const char* before;
        pid_t front;
        const char* refusal;  // none: the command goes ahead
    } states[] = {
        {R"({"cmd":"pause","on":true})", EditorPid, "paused"},
        {R"({"cmd":"stop"})", EditorPid, "stopped"},
        {R"({"cmd":"status"})", OtherPid, "not_frontmost"},
        {R"({"cmd":"status"})", EditorPid, nullptr},
    };
    std::vector<std::string_view> commands = commandsNeedingInput();
    EXPECT_EQ(commands.size(), InputRequests.size()) << "a request here for each such row, and only those";
    for (std::string_view name : commands) {
        auto request = InputRequests.find(name);
        ASSERT_NE(request, InputRequests.end()) << name << " needs a request in InputRequests";
        for (const auto& s : states) {
            SCOPED_TRACE(std::string(name) + " after " + s.before);
            FakeScreen& w = inputWorld();
            w.frontmost = s.front;
            FakeRun run = serveLines(w, {s.before, request->second}, 3.0);
            if (!s.refusal) {
                EXPECT_FALSE(w.log.empty());
                continue;
            }
            std::vector<json> answers = replies(run);
            ASSERT_GE(answers.size(), 2u);
            EXPECT_EQ(answers.back(), json({{"ok", false}, {"error", s.refusal}}));
            EXPECT_TRUE(w.log.empty()) << stepTexts(w).front();
        }
    }
}
