// The setup helper's command line: the three forms, the "arguments" error for everything else,
// and the trust line, in-process over the fake platform and on the real program.
#include "child-process.h"
#include "fake-setup.h"
#include "setup.h"
#include "sim-browser.h"
#include "test-folders.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using Args = std::vector<std::string>;

static const Args BadForms[] = {
    {},
    {"--install"},
    {"--install", FIXTURE_EXTENSION, FIXTURE_EXTENSION},
    {"--check", "extra"},
    {"--request", "--check"},
    {"--Check"},
    {"--CHECK"},
    {"-check"},
    {"check"},
    {"--check="},
    {"--installs", FIXTURE_EXTENSION},
    {FIXTURE_EXTENSION, "--install"},
};

static std::string joined(const Args& args)
{
    std::string s;
    for (const std::string& a : args)
        s += "[" + a + "]";
    return s;
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { resetSimulation(); }
};

TEST_F(CommandLine, EveryOtherFormIsAnArgumentsError)
{
    for (const Args& args : BadForms) {
        resetSimulation();
        RunResult r = runSetup(args);
        EXPECT_EQ(r.status, 1) << joined(args);
        EXPECT_EQ(r.lines, std::vector<std::string>{R"({"error":"arguments"})"}) << joined(args);
        EXPECT_EQ(Fake.trustQueries, 0) << joined(args);
        EXPECT_EQ(Browser.app, -1) << "the browser was looked at: " << joined(args);
    }
}

struct TrustCase {
    const char* option;
    bool trusted;
    const char* line;
    bool prompt;
};

TEST_F(CommandLine, TrustLine)
{
    const TrustCase cases[] = {
        {"--check", true, R"({"trusted":true})", false},
        {"--check", false, R"({"trusted":false})", false},
        {"--request", true, R"({"trusted":true})", false},
        {"--request", false, R"({"trusted":false})", true},
    };
    for (const TrustCase& c : cases) {
        resetSimulation();
        Fake.trusted = c.trusted;
        Fake.inputAllowed = false;
        RunResult r = runSetup({c.option});
        EXPECT_EQ(r.status, 0) << c.option;
        EXPECT_EQ(r.lines, std::vector<std::string>{c.line}) << c.option;
        EXPECT_EQ(Fake.promptShown, c.prompt) << c.option << " trusted=" << c.trusted;
        EXPECT_EQ(Browser.app, -1) << c.option;
        EXPECT_TRUE(Fake.log.empty()) << c.option;
    }
}

// The real program, on a machine whose backend has no accessibility service: no desktop and no
// session.
static ChildRun runProgram(const Args& args)
{
    std::vector<std::string> argv{SETUP_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, {.unset = {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}});
}

TEST(Program, BadFormsAreArgumentsErrors)
{
    for (const Args& args : BadForms) {
        ChildRun r = runProgram(args);
        EXPECT_EQ(r.status, 1) << joined(args);
        EXPECT_EQ(r.out, "{\"error\":\"arguments\"}\n") << joined(args);
    }
}

TEST(Program, TrustLinesWithoutAnAccessibilityService)
{
    for (const char* option : {"--check", "--request"}) {
        ChildRun r = runProgram({option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out, "{\"trusted\":false}\n") << option;
    }
}

TEST(Program, InstallChecksTheFolderThenThePermission)
{
    // A program built for another extension refuses the fixture's folder.
    const char* fixtureVerdict = std::string(PROGRAM_EXTENSION_ID) == FIXTURE_EXTENSION_ID
                                     ? "{\"error\":\"permission_required\"}\n"
                                     : "{\"error\":\"invalid_extension\"}\n";
    TempFolder temp;
    struct {
        std::string folder;
        const char* out;
    } cases[] = {
        {FIXTURE_EXTENSION, fixtureVerdict},
        {std::string(FIXTURE_EXTENSION) + "/", fixtureVerdict},
        {temp.root + "/chrome-extension", "{\"error\":\"invalid_extension\"}\n"},
        {temp.extension("a\nb/chrome-extension"), "{\"error\":\"invalid_extension\"}\n"},
        {"chrome-extension", "{\"error\":\"invalid_extension\"}\n"},
        {temp.extension("x/chrome-extension", "[]"), "{\"error\":\"invalid_extension\"}\n"},
    };
    for (const auto& c : cases) {
        ChildRun r = runProgram({"--install", c.folder});
        EXPECT_EQ(r.status, 1) << c.folder;
        EXPECT_EQ(r.out, c.out) << c.folder;
    }
}
