// The install run's poll limits in virtual time: a browser that answers on the last poll of
// a step passes, one a moment later fails; and the slowest browser that still succeeds stays
// within the waits' budget of 246 ticks.
#include "fake-setup.h"
#include "setup.h"
#include "sim-browser.h"
#include "test-folders.h"

#include <gtest/gtest.h>

using nlohmann::json;

struct LimitCase {
    const char* step;
    double* delay;
    double limit;  // seconds after the action at which the last poll tests
    const char* error;
    const char* stage;
};

class PollLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetSimulation();
        folder = temp.extension("chrome-extension");
    }
    TempFolder temp;
    std::string folder;
};

TEST_F(PollLimits, EachStepGivesUpRightAfterItsLastPoll)
{
    // The toggle's 30 attempts are spaced by 29 ticks; the page is found on the first poll.
    const LimitCase cases[] = {
        {"activation, 30 checks", &Sim.activateDelay, 30 * 0.15, "focus_changed", "opening_window"},
        {"new window, 40 polls", &Sim.newWindowDelay, 40 * 0.15, "unexpected_ui", "opening_window"},
        {"address field, 25 polls", &Sim.addressFocusDelay, 25 * 0.15, "unexpected_ui", "focusing_address"},
        {"extensions page, 60 polls", &Sim.pageDelay, 60 * 0.15, "unexpected_ui", "opening_manager"},
        {"toggle, 30 attempts", &Sim.pageContentDelay, 29 * 0.15, "developer_toggle_missing", "developer_mode"},
        {"toggle on, 25 polls", &Sim.toggleDelay, 25 * 0.15, "developer_toggle_state", "developer_mode"},
        {"picker, 45 polls", &Sim.pickerDelay, 45 * 0.15, "unexpected_ui", "choosing_extension_folder"},
        {"path, 20 checks", &Sim.typingDelay, 19 * 0.15, "unexpected_ui", "navigating_extension_folder"},
    };
    for (const LimitCase& c : cases) {
        for (bool late : {false, true}) {
            resetSimulation();
            Sim.pageDelay = 0.15;
            *c.delay = c.limit + (late ? 0.01 : 0);
            RunResult r = runSetup({"--install", folder});
            if (!late) {
                EXPECT_EQ(r.lines.back(), R"({"done":true})") << c.step;
                continue;
            }
            EXPECT_EQ(json::parse(r.lines.back()), json({{"error", c.error}, {"stage", c.stage}})) << c.step;
        }
    }
}

TEST_F(PollLimits, TheSlowestGoodBrowserStaysWithinTheBudget)
{
    Sim.companionInstalled = true;
    Sim.hasWindow = false;
    Sim.activateDelay = 30 * 0.15;
    Sim.newWindowDelay = 40 * 0.15;
    Sim.addressFocusDelay = 25 * 0.15;
    Sim.pageDelay = 60 * 0.15;
    Sim.pageContentDelay = 29 * 0.15;
    Sim.toggleDelay = 25 * 0.15;
    double start = fakeNow();
    RunResult r = runSetup({"--install", folder});
    EXPECT_EQ(r.lines.back(), R"({"done":true})");
    // The fixed waits and poll limits together allow at most 246 ticks; the run's waiting is
    // nothing but ticks.
    EXPECT_LE(Fake.ticks, 246);
    EXPECT_LE(fakeNow() - start, 246 * 0.15 + 1e-6);
    EXPECT_NEAR(fakeNow() - start, Fake.ticks * 0.15, 1e-6);
}
