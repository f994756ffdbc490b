// Whole install runs against the simulated browser, in virtual time: the reload and load
// paths with their exact lines, every failure at its stage, the poll limits and their budget.
#include "fake-setup.h"
#include "setup.h"
#include "sim-browser.h"
#include "test-folders.h"

#include <gtest/gtest.h>

#include <algorithm>

using nlohmann::json;

static const std::vector<std::string> ReloadLines = {
    R"({"step":"opening_chrome"})",      R"({"step":"reading_accessibility"})",
    R"({"step":"opening_window"})",      R"({"step":"focusing_address"})",
    R"({"step":"opening_manager"})",     R"({"step":"developer_mode"})",
    R"({"step":"reloading_extension"})", R"({"done":true})"};

static const std::vector<std::string> LoadLines = {R"({"step":"opening_chrome"})",
                                                   R"({"step":"reading_accessibility"})",
                                                   R"({"step":"opening_window"})",
                                                   R"({"step":"focusing_address"})",
                                                   R"({"step":"opening_manager"})",
                                                   R"({"step":"developer_mode"})",
                                                   R"({"step":"loading_extension"})",
                                                   R"({"step":"choosing_extension_folder"})",
                                                   R"({"step":"navigating_extension_folder"})",
                                                   R"({"step":"confirming_extension_folder"})",
                                                   R"({"done":true})"};

class InstallRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetSimulation();
        folder = temp.extension("Tài liệu/chrome-extension");
    }

    RunResult run() { return runSetup({"--install", folder}); }

    static bool pressed(const std::string& label)
    {
        return std::count(Fake.log.begin(), Fake.log.end(), "press " + label) > 0;
    }

    static int windowPressed(const std::string& label)
    {
        for (int id : Browser.pressed)
            if (labelOfNode(id) == label)
                return windowOf(id);
        return -1;
    }

    TempFolder temp;
    std::string folder;
};

TEST_F(InstallRun, ReloadsTheInstalledCompanionExtension)
{
    Sim.companionInstalled = true;
    RunResult r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, ReloadLines);
    EXPECT_EQ(Browser.reloaded, std::vector<std::string>{CompanionExtensionId}) << "only its own card";
    EXPECT_FALSE(pressed("Load unpacked"));
    EXPECT_EQ(Fake.log.back(), "press Reload") << "the done line follows the press at once";
    EXPECT_EQ(windowPressed("Developer mode"), Browser.mainWindow);
    EXPECT_NE(Browser.mainWindow, Browser.firstWindow);
}

TEST_F(InstallRun, LoadsThroughAPickerSheet)
{
    RunResult r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, LoadLines);
    EXPECT_EQ(Browser.confirmedFolder, folder);
    EXPECT_EQ(simNode(Browser.picker).role, "AXSheet");
    EXPECT_TRUE(Browser.reloaded.empty());
    EXPECT_EQ(Fake.log.back(), "press Select");
}

TEST_F(InstallRun, LoadsThroughAPickerWindow)
{
    Sim.pickerAsWindow = true;
    RunResult r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, LoadLines);
    EXPECT_EQ(Browser.confirmedFolder, folder);
    EXPECT_EQ(simNode(Browser.picker).subrole, "AXDialog");
}

// The key strokes and typed text of a load run, in order: nothing else reaches the browser.
TEST_F(InstallRun, KeyStrokesOfALoadRun)
{
    run();
    std::vector<std::string> keys;
    for (const std::string& e : Fake.log)
        if (e.rfind("key", 0) == 0 || e.rfind("text down", 0) == 0)
            keys.push_back(e);
    std::vector<std::string> expected = {"key 37 down 0x100000", "key 37 up 0x100000", "text down chrome://extensi",
                                         "text down ons/",       "key 36 down 0x0",    "key 36 up 0x0",
                                         "key 5 down 0x120000",  "key 5 up 0x120000"};
    std::u16string units = toUtf16(folder);
    for (size_t i = 0; i < units.size(); i += 16)
        expected.push_back("text down");
    expected.push_back("key 36 down 0x0");
    expected.push_back("key 36 up 0x0");
    ASSERT_EQ(keys.size(), expected.size());
    for (size_t i = 0; i < keys.size(); i++)
        EXPECT_EQ(keys[i].rfind(expected[i], 0), 0u) << keys[i];
}

struct PathCase {
    const char* what;
    std::function<void()> arrange;
};

// Runs that take another road through the browser and still end with the done line.
TEST_F(InstallRun, AwkwardButGoodRuns)
{
    const PathCase cases[] = {
        {"launched, not running", [] { Sim.running = false; }},
        {"running without a window", [] { Sim.hasWindow = false; }},
        {"launched without a window",
         [] {
             Sim.running = false;
             Sim.hasWindow = false;
         }},
        {"Vietnamese interface", [] { Sim.vietnamese = true; }},
        {"Vietnamese, picker window",
         [] {
             Sim.vietnamese = true;
             Sim.pickerAsWindow = true;
         }},
        {"developer mode already on", [] { Sim.devModeOn = true; }},
        {"toggle reads text", [] { Sim.toggleAsText = true; }},
        {"toggle labelled by a text", [] { Sim.toggleLabelledBy = true; }},
        {"page reported without the slash", [] { Sim.extensionsAddress = "chrome://extensions"; }},
        {"go-to field is a combo box", [] { Sim.goToFieldRole = "AXComboBox"; }},
        {"path shown decomposed", [] { Sim.pathDisplay = PathDisplay::Decomposed; }},
        {"typing shows late", [] { Sim.typingDelay = 0.5; }},
        {"extensions page already open elsewhere", [] { Sim.firstWindowOnExtensions = true; }},
        {"a native dialog already open",
         [] {
             Sim.dialogAlreadyOpen = true;
             Sim.pickerAsWindow = true;
         }},
        {"a native dialog already open, picker sheet", [] { Sim.dialogAlreadyOpen = true; }},
        {"enhanced interface not supported", [] { Sim.enhancedUiResult = AxAttributeUnsupported; }},
    };
    for (const PathCase& c : cases) {
        resetSimulation();
        c.arrange();
        RunResult r = run();
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.lines.back();
        EXPECT_EQ(r.lines, LoadLines) << c.what;
        EXPECT_EQ(precomposed(Browser.confirmedFolder), folder) << c.what;
    }
}

// With the extensions page already open in another window the run still opens its own
// window and works only there.
TEST_F(InstallRun, WorksOnlyInItsOwnWindow)
{
    Sim.firstWindowOnExtensions = true;
    Sim.companionInstalled = true;
    RunResult r = run();
    EXPECT_EQ(r.lines, ReloadLines);
    EXPECT_TRUE(pressed("New Window"));
    EXPECT_EQ(windowPressed("Developer mode"), Browser.mainWindow);
    EXPECT_EQ(windowPressed("Reload"), Browser.mainWindow);
    EXPECT_NE(Browser.mainWindow, Browser.firstWindow);
}

// Every read of children costs three seconds: the walks themselves run into the deadline, and
// the run stops there, within one read, instead of overrunning it.
TEST_F(InstallRun, ASlowTreeEndsAtTheDeadline)
{
    Sim.childrenReadSeconds = 3;
    RunResult r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(json::parse(r.lines.back())["error"], "timeout");
    EXPECT_GE(fakeNow(), Deadline);
    EXPECT_LE(fakeNow() - Deadline, 3.0 + 1e-6);
}

TEST_F(InstallRun, LaunchAndToggleAreUsedOnlyWhenNeeded)
{
    Sim.running = false;
    run();
    EXPECT_TRUE(pressed("Developer mode"));
    EXPECT_EQ(std::count(Fake.log.begin(), Fake.log.end(), "launch"), 1);
    resetSimulation();
    Sim.devModeOn = true;
    RunResult r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(pressed("Developer mode"));
    EXPECT_EQ(std::count(Fake.log.begin(), Fake.log.end(), "launch"), 0);
}

struct FailureCase {
    const char* what;
    std::function<void()> arrange;
    const char* error;
    const char* stage;
};

// Every failure code at its stage. Each run ends with exactly one error line after the stage
// lines it reached.
TEST_F(InstallRun, FailuresAtTheirStages)
{
    const FailureCase cases[] = {
        {"not installed", [] { Sim.installed = false; }, "chrome_missing", "opening_chrome"},
        {"launch fails",
         [] {
             Sim.running = false;
             Sim.launchFails = true;
         },
         "chrome_missing", "opening_chrome"},
        {"enhanced interface refused", [] { Sim.enhancedUiResult = AxCannotComplete; },
         "accessibility_tree_unavailable", "reading_accessibility"},
        {"never comes to the front", [] { Sim.activationIgnored = true; }, "focus_changed", "opening_window"},
        {"no menu bar", [] { Sim.noMenuBar = true; }, "unexpected_ui", "opening_window"},
        {"File refused", [] { Sim.refusePress = "File"; }, "unexpected_ui", "opening_window"},
        {"New Window disabled", [] { Sim.disabled = "New Window"; }, "unexpected_ui", "opening_window"},
        {"no new window", [] { Sim.newWindowDelay = 60; }, "unexpected_ui", "opening_window"},
        {"person in another app while waiting for the window",
         [] { Fake.onStage["opening_window"] = [] { after(0.5, [] { personActivates(Browser.otherApp); }); }; },
         "focus_changed", "opening_window"},
        {"no address field", [] { Sim.addressFocusDelay = 60; }, "unexpected_ui", "focusing_address"},
        {"no input posting", [] { Fake.inputAllowed = false; }, "input_permission_required", "focusing_address"},
        {"person in another app", [] { Fake.onStage["focusing_address"] = [] { personActivates(1); }; },
         "focus_changed", "focusing_address"},
        {"person clicks another browser window",
         [] { Fake.onStage["focusing_address"] = [] { personFocusesWindow(openExtraWindow()); }; }, "focus_changed",
         "focusing_address"},
        {"page address carries a query", [] { Sim.extensionsAddress = "chrome://extensions/?id=x"; }, "unexpected_ui",
         "opening_manager"},
        {"person in another app", [] { Fake.onStage["opening_manager"] = [] { personActivates(1); }; }, "focus_changed",
         "opening_manager"},
        {"no toggle on the page", [] { Sim.pageContentDelay = 60; }, "developer_toggle_missing", "developer_mode"},
        {"toggle never turns on", [] { Sim.toggleStuck = true; }, "developer_toggle_state", "developer_mode"},
        {"toggle reads something else", [] { Sim.toggleReads = "off"; }, "developer_toggle_state", "developer_mode"},
        {"toggle refused", [] { Sim.refusePress = "Developer mode"; }, "unexpected_ui", "developer_mode"},
        {"toggle disabled", [] { Sim.disabled = "Developer mode"; }, "unexpected_ui", "developer_mode"},
        {"person in another app", [] { Fake.onStage["developer_mode"] = [] { personActivates(1); }; }, "focus_changed",
         "developer_mode"},
        {"card without a reload button",
         [] {
             Sim.companionInstalled = true;
             Sim.cardWithoutReload = true;
         },
         "unexpected_ui", "developer_mode"},
        {"reload refused",
         [] {
             Sim.companionInstalled = true;
             Sim.refusePress = "Reload";
         },
         "unexpected_ui", "reloading_extension"},
        {"person in another app",
         [] {
             Sim.companionInstalled = true;
             Fake.onStage["reloading_extension"] = [] { personActivates(1); };
         },
         "focus_changed", "reloading_extension"},
        {"Load unpacked refused", [] { Sim.refusePress = "Load unpacked"; }, "unexpected_ui", "loading_extension"},
        {"Load unpacked disabled", [] { Sim.disabled = "Load unpacked"; }, "unexpected_ui", "loading_extension"},
        {"person in another app", [] { Fake.onStage["loading_extension"] = [] { personActivates(1); }; },
         "focus_changed", "loading_extension"},
        {"time runs out", [] { Sim.childrenReadSeconds = 3; }, "timeout", nullptr},
    };
    for (const FailureCase& c : cases) {
        resetSimulation();
        c.arrange();
        RunResult r = run();
        EXPECT_EQ(r.status, 1) << c.what;
        json last = json::parse(r.lines.back());
        EXPECT_EQ(last["error"], c.error) << c.what;
        if (c.stage) {
            EXPECT_EQ(last["stage"], std::string(c.stage)) << c.what;
        }
        size_t stageLines = std::count_if(r.lines.begin(), r.lines.end(),
                                          [](const std::string& l) { return l.rfind("{\"step\"", 0) == 0; });
        EXPECT_EQ(stageLines + 1, r.lines.size()) << c.what << ": one error line, last";
        EXPECT_EQ(json::parse(r.lines[stageLines - 1])["step"], last["stage"]) << c.what;
        EXPECT_TRUE(Browser.confirmedFolder.empty() && Browser.reloaded.empty()) << c.what;
    }
}
