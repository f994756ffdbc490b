// The run frame: the install preamble's order, the deadline, tick, and the error lines with
// and without a stage, over the fake platform in virtual time.
#include "fake-setup.h"
#include "setup.h"
#include "sim-browser.h"
#include "test-folders.h"

#include <gtest/gtest.h>

using nlohmann::json;

class RunFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetSimulation();
        resetRunState();
    }
    TempFolder temp;
};

TEST_F(RunFrame, BadFolderIsReportedEvenWithoutPermission)
{
    Fake.trusted = false;
    RunResult r = runSetup({"--install", temp.root + "/chrome-extension"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{R"({"error":"invalid_extension"})"});
    EXPECT_EQ(Fake.trustQueries, 0);
    EXPECT_EQ(Browser.app, -1);
}

TEST_F(RunFrame, MissingPermissionEndsBeforeTheBrowserIsTouched)
{
    Fake.trusted = false;
    RunResult r = runSetup({"--install", temp.extension("chrome-extension")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{R"({"error":"permission_required"})"});
    EXPECT_EQ(Browser.app, -1);
    EXPECT_TRUE(Fake.log.empty());
    EXPECT_FALSE(Fake.promptShown);
}

// A permission query that takes 88 s leaves a run of a few seconds: it succeeds only because
// the 90 s count from after the checks.
TEST_F(RunFrame, DeadlineCountsFromAfterTheChecks)
{
    Fake.trustQuerySeconds = 88;
    Sim.companionInstalled = true;
    double start = fakeNow();
    RunResult r = runSetup({"--install", temp.extension("chrome-extension")});
    EXPECT_DOUBLE_EQ(Deadline, start + 88 + 90);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines.back(), R"({"done":true})");
    EXPECT_GT(fakeNow(), start + 90);
}

TEST_F(RunFrame, TickWaitsOnePollIntervalWhileTimeIsLeft)
{
    Deadline = fakeNow() + 0.3;
    tick();
    EXPECT_NEAR(Deadline - fakeNow(), 0.15, 1e-9);
    tick();
    EXPECT_EQ(Fake.ticks, 2);
    stage("focusing_address");
    try {
        tick();  // no time left: zero counts as passed
        FAIL() << "tick returned after the deadline";
    } catch (const FakeExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(Fake.ticks, 2);
    EXPECT_EQ(Fake.lines.back(), R"({"error":"timeout","stage":"focusing_address"})");
}

TEST_F(RunFrame, ErrorLineCarriesTheLastReportedStage)
{
    try {
        fail("timeout");
    } catch (const FakeExit&) {
    }
    stage("opening_chrome");
    stage("developer_mode");
    try {
        fail("developer_toggle_missing");
    } catch (const FakeExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(parsed(Fake.lines),
              (std::vector<json>{{{"error", "timeout"}},
                                 {{"step", "opening_chrome"}},
                                 {{"step", "developer_mode"}},
                                 {{"error", "developer_toggle_missing"}, {"stage", "developer_mode"}}}));
}

TEST_F(RunFrame, BrowserNotInstalledEndsInItsFirstStage)
{
    Sim.installed = false;
    RunResult r = runSetup({"--install", temp.extension("chrome-extension")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(parsed(r.lines), (std::vector<json>{{{"step", "opening_chrome"}},
                                                  {{"error", "chrome_missing"}, {"stage", "opening_chrome"}}}));
    EXPECT_EQ(Fake.ticks, 0);
}

struct EnhancedCase {
    int result;
    bool goesOn;
};

TEST_F(RunFrame, EnhancedInterfaceRefusalWritesTheAxErrorLine)
{
    const EnhancedCase cases[] = {{AxSuccess, true},        {AxAttributeUnsupported, true},
                                  {AxNotImplemented, true}, {AxCannotComplete, false},
                                  {AxFailure, false},       {-25211, false}};
    for (const EnhancedCase& c : cases) {
        resetSimulation();
        Sim.enhancedUiResult = c.result;
        RunResult r = runSetup({"--install", temp.extension("chrome-extension")});
        auto lines = parsed(r.lines);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], json({{"step", "reading_accessibility"}}));
        if (c.goesOn) {
            EXPECT_EQ(r.status, 0) << c.result << r.lines.back();
            EXPECT_EQ(lines[2], json({{"step", "opening_window"}})) << c.result;
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.result;
        EXPECT_EQ(lines.size(), 3u) << c.result;
        EXPECT_EQ(lines.back(), json({{"error", "accessibility_tree_unavailable"},
                                      {"stage", "reading_accessibility"},
                                      {"ax_error", c.result}}));
        EXPECT_EQ(Fake.ticks, 0) << "the settling wait comes after the attribute";
    }
}
