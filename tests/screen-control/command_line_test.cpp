// The helper's command-line forms, the permission and application queries, and serve-mode
// start-up: the order of its checks, what it sets, and the two lines it prints before any reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake-screen.h"
#include "screen-control.h"

using testing::ElementsAre;

static const json UsageError = J(R"({"error":"arguments"})");

// The editor with its desktop file, so that its listing has a category.
static FakeScreen& listedEditorWorld()
{
    FakeScreen& w = editorWorld();
    w.apps[0].bundlePath = "/usr/share/applications/editor.desktop";
    return w;
}

struct FormCase {
    std::vector<std::string> args;
    json line;
    int status;
};

static void PrintTo(const FormCase& c, std::ostream* out) { *out << testing::PrintToString(c.args); }

class CommandLineForms : public testing::TestWithParam<FormCase> {};

TEST_P(CommandLineForms, PrintOneLineAndExit)
{
    FakeScreen& w = listedEditorWorld();
    w.screenCapture = false;
    FakeRun run = runHelper(w, GetParam().args, 1.0);
    EXPECT_THAT(run.objects(), ElementsAre(GetParam().line));
    EXPECT_EQ(run.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineForms,
    testing::Values(FormCase{{"--check"}, J(R"({"accessibility":true,"screen":false})"), 0},
                    FormCase{{"--apps"},
                             J(R"({"apps":[{"bundle_id":"com.example.editor","name":"Editor",
        "category":null,"pid":500,"active":true}]})"),
                             0},
                    FormCase{{}, UsageError, 1}, FormCase{{"--help"}, UsageError, 1},
                    FormCase{{"--CHECK"}, UsageError, 1}, FormCase{{"--check", "more"}, UsageError, 1},
                    FormCase{{"--serve"}, UsageError, 1},
                    FormCase{{"--serve", "com.example.editor", "--deadline-ms"}, UsageError, 1},
                    FormCase{{"--deadline-ms", "5000", "--serve", "com.example.editor"}, UsageError, 1},
                    FormCase{{"--serve", "com.example.editor", "--deadline", "5000"}, UsageError, 1},
                    FormCase{{"--serve", "com.example.editor", "--deadline-ms", "5000", "x"}, UsageError, 1}));

struct PermissionCase {
    const char* form;
    bool accessibility, screen, afterPrompt, afterRequest;
    json line;
    int prompts, requests;
};

static void PrintTo(const PermissionCase& c, std::ostream* out)
{
    *out << c.form << " accessibility " << c.accessibility << " screen " << c.screen;
}

class Permissions : public testing::TestWithParam<PermissionCase> {};

TEST_P(Permissions, AnswerAndAskOnlyWhenRequested)
{
    const PermissionCase& c = GetParam();
    FakeScreen& w = listedEditorWorld();
    w.accessibility = c.accessibility;
    w.screenCapture = c.screen;
    w.accessibilityAfterPrompt = c.afterPrompt;
    w.screenAfterRequest = c.afterRequest;
    FakeRun run = runHelper(w, {c.form}, 1.0);
    EXPECT_THAT(run.objects(), ElementsAre(c.line));
    EXPECT_EQ(w.prompts, c.prompts);
    EXPECT_EQ(w.captureRequests, c.requests);
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Permissions,
    testing::Values(
        PermissionCase{"--check", false, false, true, true, J(R"({"accessibility":false,"screen":false})"), 0, 0},
        PermissionCase{"--request", false, false, true, true, J(R"({"accessibility":true,"screen":true})"), 1, 1},
        PermissionCase{"--request", false, false, false, false, J(R"({"accessibility":false,"screen":false})"), 1, 1},
        PermissionCase{"--request", true, true, false, false, J(R"({"accessibility":true,"screen":true})"), 0, 0}));

TEST(AppList, ListsRegularAppsWithBundleIdsInSystemOrder)
{
    FakeScreen& w = freshScreen();
    RunningApp noName = app(11, "org.example.noname");
    noName.bundlePath = "/opt/noname";
    noName.category = "public.app-category.utilities";
    RunningApp categoryNoPath = app(12, "org.example.nopath", "No Path");
    categoryNoPath.category = "public.app-category.games";
    RunningApp accessory = app(13, "org.example.daemon", "Daemon");
    accessory.regular = false;
    RunningApp noBundle = app(14, "", "Loose Binary");
    w.apps = {noName, accessory, categoryNoPath, noBundle};
    w.frontmost = 12;
    FakeRun run = runHelper(w, {"--apps"}, 1.0);
    EXPECT_THAT(run.objects(), ElementsAre(J(R"({"apps":[
        {"bundle_id":"org.example.noname","name":"org.example.noname",
         "category":"public.app-category.utilities","pid":11,"active":false},
        {"bundle_id":"org.example.nopath","name":"No Path","category":null,"pid":12,"active":true}
    ]})")));
}

// Names from the desktop need not be UTF-8 (a process name, an odd window class): the bytes that
// are not become U+FFFD, and the line is still written.
TEST(AppList, NamesThatAreNotUtf8AreWrittenWithReplacementCharacters)
{
    FakeScreen& w = freshScreen();
    w.apps = {app(21, "org.example.latin", "caf\xe9 \xff\xfe!")};
    FakeRun run = runHelper(w, {"--apps"}, 1.0);
    EXPECT_THAT(run.objects(), ElementsAre(J(R"({"apps":[{"bundle_id":"org.example.latin",
        "name":"caf\ufffd \ufffd\ufffd!","category":null,"pid":21,"active":false}]})")));
    EXPECT_EQ(run.status, 0);

    FakeScreen& served = freshScreen();
    served.apps = {app(21, "org.example.latin", "caf\xe9 \xff\xfe!")};
    served.frontmost = 21;
    run = serve(served, "org.example.latin", 0.05);
    ASSERT_EQ(run.output.size(), 2u);
    EXPECT_EQ(run.objects()[1]["name"], "caf\ufffd \ufffd\ufffd!") << "the ready event";
}

// A caller of execve may pass an empty argument vector: the arguments error, not a crash.
TEST(CommandLine, EmptyArgumentVectorIsAnArgumentsError)
{
    FakeScreen& w = listedEditorWorld();
    const char* argv[] = {nullptr};
    EXPECT_EQ(screenControlMain(0, argv), 1);
    ASSERT_EQ(w.output.size(), 1u);
    EXPECT_EQ(J(w.output[0].text), UsageError);
}

TEST(AppList, OnlyBackgroundProcessesGiveAnEmptyList)
{
    FakeScreen& w = freshScreen();
    RunningApp daemon = app(13, "org.example.daemon", "Daemon");
    daemon.regular = false;
    w.apps = {daemon};
    FakeRun run = runHelper(w, {"--apps"}, 1.0);
    EXPECT_THAT(run.objects(), ElementsAre(J(R"({"apps":[]})")));
    EXPECT_EQ(run.status, 0);
}

struct DeadlineCase {
    std::string milliseconds;
    bool starts;
};

static void PrintTo(const DeadlineCase& c, std::ostream* out) { *out << '"' << c.milliseconds << '"'; }

class DeadlineArgument : public testing::TestWithParam<DeadlineCase> {};

TEST_P(DeadlineArgument, StartsOnlyWithinOneToThirtyOneMinutes)
{
    FakeScreen& w = listedEditorWorld();
    FakeRun run = runHelper(w, {"--serve", "com.example.editor", "--deadline-ms", GetParam().milliseconds}, 0.05);
    if (GetParam().starts) {
        ASSERT_EQ(run.output.size(), 2u);
        EXPECT_EQ(run.objects()[1]["event"], "ready");
        EXPECT_EQ(run.status, std::nullopt);
        return;
    }
    EXPECT_THAT(run.objects(), ElementsAre(J(R"({"event":"error","error":"arguments"})")));
    EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, DeadlineArgument,
                         testing::Values(DeadlineCase{"1860000", true}, DeadlineCase{"1", true},
                                         DeadlineCase{"1500abc", true}, DeadlineCase{"  +2000", true},
                                         DeadlineCase{"1860001", false}, DeadlineCase{"0", false},
                                         DeadlineCase{"-5", false}, DeadlineCase{"abc", false}, DeadlineCase{"", false},
                                         DeadlineCase{"99999999999999999999999999", false},
                                         DeadlineCase{"--5", false}));

TEST(ServeStartUp, DeadlineIsMillisecondsAfterStartUp)
{
    FakeScreen& w = listedEditorWorld();
    w.at(0.05, send(R"({"cmd":"status"})"
                    "\n"));
    FakeRun run = serve(w, "com.example.editor", 1.0, 250);
    ASSERT_EQ(run.output.size(), 4u);
    EXPECT_EQ(run.objects()[3], J(R"({"event":"stop","reason":"expired"})"));
    EXPECT_NEAR(run.output[3].at, 0.3, 1e-9);  // the first tick after 0.25 s
    EXPECT_DOUBLE_EQ(*session().deadline, w.start + 0.25);
}

struct StartUpCase {
    std::string bundle;
    bool running, accessibility, screen;
    const char* error;
    bool inputSession = true;  // the person allows the input session serving starts
};

static void PrintTo(const StartUpCase& c, std::ostream* out) { *out << c.error; }

class StartUpChecks : public testing::TestWithParam<StartUpCase> {};

TEST_P(StartUpChecks, ReportOnlyTheFirstFailure)
{
    const StartUpCase& c = GetParam();
    FakeScreen& w = listedEditorWorld();
    if (!c.running)
        w.apps.clear();
    w.accessibility = c.accessibility;
    w.screenCapture = c.screen;
    w.inputSessionAllowed = c.inputSession;
    FakeRun run = serve(w, c.bundle, 1.0);
    EXPECT_THAT(run.objects(), ElementsAre(json{{"event", "error"}, {"error", c.error}}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(w.prompts + w.captureRequests, 0);  // serve mode never prompts for these
    // The input session, which a desktop may ask the person for, is started only once every
    // other check passed.
    EXPECT_EQ(w.inputSessionsAsked, c.inputSession ? 0 : 1);
    EXPECT_TRUE(w.taps.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartUpChecks,
    testing::Values(StartUpCase{"", false, false, false, "arguments"},
                    StartUpCase{"com.example.\xff", true, true, true, "arguments"},
                    StartUpCase{"com.example.editor", false, false, false, "app_not_running"},
                    StartUpCase{"com.example.Editor", true, true, true, "app_not_running"},
                    StartUpCase{"com.example.editor", true, false, false, "permission_accessibility"},
                    StartUpCase{"com.example.editor", true, true, true, "permission_accessibility", false},
                    StartUpCase{"com.example.editor", true, true, false, "permission_screen"}));

TEST(ServeStartUp, PrintsTapsThenReadyBeforeAnyReply)
{
    FakeScreen& w = listedEditorWorld();
    w.at(0, send(R"({"id":1,"cmd":"status"})"
                 "\n"));
    FakeRun run = serve(w, "com.example.editor", 0.5);
    EXPECT_THAT(
        run.objects(),
        ElementsAre(J(R"({"event":"taps","mouse":1,"keys":1})"), J(R"({"event":"ready","pid":500,"name":"Editor",
              "bundle_path":"/usr/share/applications/editor.desktop"})"),
                    J(R"({"id":1,"ok":true,"stopped":false,"frontmost":true,"watching":false,"paused":false})")));
    EXPECT_EQ(run.status, std::nullopt);
}

TEST(ServeStartUp, SetsUpTheSession)
{
    FakeScreen& w = listedEditorWorld();
    w.parent = 4321;
    serve(w, "com.example.editor", 0.05);
    EXPECT_EQ(session().targetPid, 500);
    EXPECT_EQ(session().ulmoraPid, 4321);
    EXPECT_EQ(session().targetBundle, "com.example.editor");
    EXPECT_TRUE(w.eventSourceCreated);
    EXPECT_TRUE(w.activationProhibited);
    EXPECT_FALSE(session().watching || session().paused || session().stopped || session().expectedSet);
    EXPECT_FALSE(session().watchStart || session().grace);
}

TEST(ServeStartUp, AnnouncesAnUnnamedTargetByItsBundleId)
{
    FakeScreen& w = freshScreen();
    w.apps = {app(77, "org.example.bare")};
    FakeRun run = serve(w, "org.example.bare", 0.05);
    ASSERT_EQ(run.output.size(), 2u);
    EXPECT_EQ(run.objects()[1], J(R"({"event":"ready","pid":77,"name":"org.example.bare","bundle_path":null})"));
}

struct TapRefusalCase {
    bool refuseMouse, refuseKeys;
    json line;
};

static void PrintTo(const TapRefusalCase& c, std::ostream* out) { *out << c.line.dump(); }

class TapsEvent : public testing::TestWithParam<TapRefusalCase> {};

TEST_P(TapsEvent, ReportsEachRefusedTapAsZeroAndStillStarts)
{
    FakeScreen& w = listedEditorWorld();
    w.refuseMouseTap = GetParam().refuseMouse;
    w.refuseKeyTap = GetParam().refuseKeys;
    FakeRun run = serve(w, "com.example.editor", 0.05);
    ASSERT_EQ(run.output.size(), 2u);
    EXPECT_EQ(run.objects()[0], GetParam().line);
    EXPECT_EQ(run.objects()[1]["event"], "ready");
}

INSTANTIATE_TEST_SUITE_P(Table, TapsEvent,
                         testing::Values(TapRefusalCase{false, false, J(R"({"event":"taps","mouse":1,"keys":1})")},
                                         TapRefusalCase{true, false, J(R"({"event":"taps","mouse":0,"keys":1})")},
                                         TapRefusalCase{false, true, J(R"({"event":"taps","mouse":1,"keys":0})")},
                                         TapRefusalCase{true, true, J(R"({"event":"taps","mouse":0,"keys":0})")}));
