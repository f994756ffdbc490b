// The picker phase of a load run against the simulated browser: which window is taken for
// the picker, the go-to-folder field and the typed path, the second folder check, and the
// focus guard that holds the run inside the picker.
#include "fake-setup.h"
#include "setup.h"
#include "sim-browser.h"
#include "test-folders.h"

#include <gtest/gtest.h>

#include <algorithm>

using nlohmann::json;

class PickerPhase : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetSimulation();
        folder = temp.extension("chrome-extension");
    }

    RunResult run() { return runSetup({"--install", folder}); }

    // Log entries after the first one that starts with from.
    static std::vector<std::string> logAfter(const std::string& from)
    {
        auto start =
            std::find_if(Fake.log.begin(), Fake.log.end(), [&](const std::string& e) { return e.rfind(from, 0) == 0; });
        if (start == Fake.log.end())
            return {};
        return {start + 1, Fake.log.end()};
    }

    static bool anyStartsWith(const std::vector<std::string>& entries, const std::string& prefix)
    {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }

    TempFolder temp;
    std::string folder;
};

static int pickerOutline() { return simNode(Browser.picker).children.front(); }

struct PickerFailure {
    const char* what;
    std::function<void(const std::string& folder)> arrange;
    const char* error;
    const char* stage;
};

TEST_F(PickerPhase, FailuresAtTheirStages)
{
    const PickerFailure cases[] = {
        {"no picker opens", [](auto&) { Sim.noPickerOpens = true; }, "unexpected_ui", "choosing_extension_folder"},
        {"picker without a confirm button", [](auto&) { Sim.pickerWithoutConfirm = true; }, "unexpected_ui",
         "choosing_extension_folder"},
        {"picker without a cancel button", [](auto&) { Sim.pickerWithoutCancel = true; }, "unexpected_ui",
         "choosing_extension_folder"},
        {"an old dialog comes forward",
         [](auto&) {
             Sim.dialogAlreadyOpen = true;
             Sim.oldDialogComesForward = true;
         },
         "unexpected_ui", "choosing_extension_folder"},
        {"person in another app while the picker opens",
         [](auto&) { Fake.onStage["choosing_extension_folder"] = [] { personActivates(1); }; }, "focus_changed",
         "choosing_extension_folder"},
        {"go-to key focuses no text field", [](auto&) { Sim.goToFieldRole = "AXList"; }, "unexpected_ui",
         "navigating_extension_folder"},
        {"field completes the path", [](auto&) { Sim.pathDisplay = PathDisplay::Completed; }, "unexpected_ui",
         "navigating_extension_folder"},
        {"field misses a character", [](auto&) { Sim.pathDisplay = PathDisplay::MissingLast; }, "unexpected_ui",
         "navigating_extension_folder"},
        {"field loses the focus inside the picker",
         [](auto&) {
             Sim.typingDelay = 1;
             Fake.onStage["navigating_extension_folder"] = [] {
                 after(0.5, [] { Browser.focusedElement = pickerOutline(); });
             };
         },
         "unexpected_ui", "navigating_extension_folder"},
        {"input posting withdrawn",
         [](auto&) { Fake.onStage["navigating_extension_folder"] = [] { Fake.inputAllowed = false; }; },
         "input_permission_required", "navigating_extension_folder"},
        {"person clicks the setup window",
         [](auto&) { Fake.onStage["navigating_extension_folder"] = [] { personFocusesWindow(Browser.mainWindow); }; },
         "focus_changed", "navigating_extension_folder"},
        {"person clicks the setup window, picker a window",
         [](auto&) {
             Sim.pickerAsWindow = true;
             Fake.onStage["navigating_extension_folder"] = [] { personFocusesWindow(Browser.mainWindow); };
         },
         "focus_changed", "navigating_extension_folder"},
        {"person in another app while confirming",
         [](auto&) { Fake.onStage["confirming_extension_folder"] = [] { personActivates(1); }; }, "focus_changed",
         "confirming_extension_folder"},
        {"manifest changed while the picker is open",
         [](const std::string& folder) {
             Sim.onPickerOpen = [folder] { writeFile(folder + "/manifest.json", manifestWith("Other", fixtureKey())); };
         },
         "unexpected_ui", "confirming_extension_folder"},
        {"folder removed while the picker is open",
         [](const std::string& folder) {
             Sim.onPickerOpen = [folder] { std::remove((folder + "/manifest.json").c_str()); };
         },
         "unexpected_ui", "confirming_extension_folder"},
        {"confirm refused", [](auto&) { Sim.refusePress = "Select"; }, "unexpected_ui", "confirming_extension_folder"},
        {"confirm disabled", [](auto&) { Sim.disabled = "Select"; }, "unexpected_ui", "confirming_extension_folder"},
    };
    for (const PickerFailure& c : cases) {
        resetSimulation();
        c.arrange(folder);
        RunResult r = run();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(json::parse(r.lines.back()), json({{"error", c.error}, {"stage", c.stage}})) << c.what;
        EXPECT_TRUE(Browser.confirmedFolder.empty()) << c.what;
        EXPECT_TRUE(std::none_of(Browser.pressed.begin(), Browser.pressed.end(), [](int id) {
            return labelOfNode(id) == "Select";
        })) << c.what;
        writeFile(folder + "/manifest.json", fixtureManifest());
    }
}

TEST_F(PickerPhase, NothingIsTypedIntoAFieldThatIsNotOne)
{
    Sim.goToFieldRole = "AXList";
    run();
    EXPECT_FALSE(anyStartsWith(logAfter("key 5 down"), "text"));
}

TEST_F(PickerPhase, AWrongPathIsNeverEntered)
{
    Sim.pathDisplay = PathDisplay::Completed;
    run();
    std::vector<std::string> afterG = logAfter("key 5 down");
    EXPECT_FALSE(anyStartsWith(afterG, "key 36"));
    EXPECT_EQ(std::count(afterG.begin(), afterG.end(), "tick"), 1 + 20) << "one after the key, one per check";
}

TEST_F(PickerPhase, TheFirstPathCheckComesRightAfterTyping)
{
    run();
    std::vector<std::string> afterText = logAfter("text up " + folder.substr(folder.size() - 7));
    ASSERT_FALSE(afterText.empty());
    EXPECT_EQ(afterText.front(), "key 36 down 0x0");

    resetSimulation();
    Sim.typingDelay = 0.3;
    RunResult r = run();
    EXPECT_EQ(r.lines.back(), R"({"done":true})");
    afterText = logAfter("text up " + folder.substr(folder.size() - 7));
    std::vector<std::string> expected = {"tick", "tick", "key 36 down 0x0"};
    ASSERT_GE(afterText.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(afterText.begin(), afterText.begin() + 3), expected);
}

TEST_F(PickerPhase, ThePickerIsRecordedAndHoldsTheFocusGuard)
{
    Sim.pickerAsWindow = true;
    Sim.vietnamese = true;
    RunResult r = run();
    EXPECT_EQ(r.lines.back(), R"({"done":true})");
    EXPECT_EQ(simNodeOf(PickerWindow), Browser.picker);
    EXPECT_TRUE(NativeInput);
    EXPECT_TRUE(Picking);
    EXPECT_EQ(WindowsBeforePicker.size(), 2u) << "the window before and the setup window";
}

// A desktop service's chooser is a window of its own process, in front while it is open: it
// counts as the browser's only while it is the dialog shown for the browser's window.
TEST_F(PickerPhase, APickerOfAnotherProcessShownForTheBrowser)
{
    Sim.pickerInHelper = true;
    RunResult r = run();
    EXPECT_EQ(r.lines.back(), R"({"done":true})");
    EXPECT_EQ(simNodeOf(PickerWindow), Browser.picker);
    EXPECT_EQ(Browser.confirmedFolder, folder);

    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* stage;
        bool pathTyped;
    };
    const Case cases[] = {
        {"its dialog not shown for the browser", [] { Sim.shownForBrowser = false; }, "choosing_extension_folder",
         false},
        {"person in another app while typing",
         [] { Fake.onStage["navigating_extension_folder"] = [] { personActivates(1); }; },
         "navigating_extension_folder", false},
        {"person in another app while confirming",
         [] { Fake.onStage["confirming_extension_folder"] = [] { personActivates(1); }; },
         "confirming_extension_folder", true},
        {"person clicks the setup window",
         [] {
             Fake.onStage["navigating_extension_folder"] = [] {
                 personFocusesWindow(Browser.mainWindow);
                 personActivates(Browser.pid);
             };
         },
         "navigating_extension_folder", false},
    };
    for (const Case& c : cases) {
        resetSimulation();
        Sim.pickerInHelper = true;
        c.arrange();
        r = run();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(json::parse(r.lines.back()), json({{"error", "focus_changed"}, {"stage", c.stage}})) << c.what;
        EXPECT_TRUE(Browser.confirmedFolder.empty()) << c.what;
        EXPECT_EQ(anyStartsWith(logAfter("press Load unpacked"), "text"), c.pathTyped) << c.what;
    }
}
