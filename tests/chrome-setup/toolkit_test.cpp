// The accessibility toolkit on small trees inside the simulated browser: label matching, the
// walk and its bounds, the extensions page address, the native-modal and belonging tests,
// the focus guard's order, and press, key and type.
#include "fake-setup.h"
#include "setup.h"
#include "sim-browser.h"

#include <gtest/gtest.h>

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

class Toolkit : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetSimulation();
        resetRunState();
        ensureBrowser();
        Fake.frontmost = Browser.pid;
        ChromePID = Browser.pid;
        AppRoot = simElement(Browser.app);
        Deadline = fakeNow() + 90;
        root = node(Browser.app, "AXGroup", "");
    }

    static int node(int parent, const std::string& role, const std::string& label, bool pressable = false)
    {
        SimNode n;
        n.role = role;
        n.title = label;
        n.pressable = pressable;
        return addNode(parent, n);
    }

    static std::string failureOf(const std::function<void()>& step)
    {
        try {
            step();
        } catch (const FakeExit& e) {
            EXPECT_EQ(e.status, 1);
            return Fake.lines.back();
        }
        return "";
    }

    int root = -1;
};

static std::string nfd(const std::string& s)
{
    char* out = reinterpret_cast<char*>(utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(s.c_str())));
    std::string result = out;
    std::free(out);
    return result;
}

TEST_F(Toolkit, LabelListsAreStoredPrecomposed)
{
    for (const LabelList* list : {&FileLabels, &NewWindowLabels, &DeveloperModeLabels, &ReloadLabels,
                                  &LoadUnpackedLabels, &CancelLabels, &ChooseLabels})
        for (const std::string& label : *list)
            EXPECT_EQ(label, precomposed(label)) << label;
    EXPECT_EQ(ChooseLabels.size(), 6u);
    EXPECT_EQ(ChooseLabels[5], "Chọn thư mục");
    EXPECT_EQ(DeveloperModeLabels[1], "Chế độ dành cho nhà phát triển");
}

struct LabelCase {
    std::string line;
    const LabelList* labels;
    bool matches;
};

TEST_F(Toolkit, ALabelMatchesAWholeTrimmedLineInAnyCaseAndComposition)
{
    const LabelCase cases[] = {
        {"File", &FileLabels, true},
        {"  File \t", &FileLabels, true},
        {"\u00a0File\u2003", &FileLabels, true},
        {"file", &FileLabels, true},
        {"FILE", &FileLabels, true},
        {"Files", &FileLabels, false},
        {"File menu", &FileLabels, false},
        {"Fi le", &FileLabels, false},
        {nfd("Tệp"), &FileLabels, true},
        {nfd("TỆP"), &FileLabels, true},
        {"Developer mode", &DeveloperModeLabels, true},
        {"Developer mode enabled", &DeveloperModeLabels, false},
        {nfd("chế độ nhà phát triển"), &DeveloperModeLabels, true},
        {"Reload extension", &ReloadLabels, true},
        {"Select Folder", &ChooseLabels, true},
        {nfd("Hủy"), &CancelLabels, true},
        {"Huy", &CancelLabels, false},
    };
    for (const LabelCase& c : cases) {
        int group = node(root, "AXGroup", "");
        int button = node(group, "AXButton", c.line, true);
        Element found = findNamedIn(simElement(group), *c.labels, false);
        EXPECT_EQ(simNodeOf(found), c.matches ? button : -1) << "[" << c.line << "]";
    }
}

TEST_F(Toolkit, LabelTextIsEveryTextAttributeAndTheTitleElement)
{
    int a = node(root, "AXButton", "", true);
    simNode(a).description = "Back";
    simNode(a).value = textValue("Something\n  Reload  ");
    EXPECT_EQ(text(simElement(a)), "\nBack\nSomething\n  Reload  ");
    EXPECT_EQ(simNodeOf(findNamedIn(simElement(root), ReloadLabels, false)), a);

    int caption = node(root, "AXStaticText", "");
    simNode(caption).title.reset();
    simNode(caption).value = textValue("Developer mode");
    int toggle = node(root, "AXCheckBox", "", true);
    simNode(toggle).title.reset();
    simNode(toggle).titleElement = caption;
    EXPECT_EQ(simNodeOf(findNamedIn(simElement(root), DeveloperModeLabels, false)), toggle);
    EXPECT_EQ(text(Element()), "");
}

TEST_F(Toolkit, AnElementWithoutPressIsPassedOver)
{
    int group = node(root, "AXGroup", "");
    node(group, "AXStaticText", "Reload");
    int later = node(group, "AXButton", "Reload", true);
    EXPECT_EQ(simNodeOf(findNamedIn(simElement(root), ReloadLabels, false)), later);
    EXPECT_FALSE(findNamedIn(Element(), ReloadLabels, false));
}

TEST_F(Toolkit, NativeOnlyRefusesButtonsInsideWebContent)
{
    int window = Browser.firstWindow;
    int page = node(window, "AXWebArea", "");
    int webDialog = node(page, "AXDialog", "");
    int webCancel = node(webDialog, "AXButton", "Cancel", true);
    EXPECT_EQ(simNodeOf(findNamedIn(simElement(window), CancelLabels, false)), webCancel);
    EXPECT_FALSE(findNamedIn(simElement(window), CancelLabels, true));

    int sheet = node(window, "AXSheet", "");
    int nativeCancel = node(sheet, "AXButton", "Cancel", true);
    EXPECT_EQ(simNodeOf(findNamedIn(simElement(window), CancelLabels, true)), nativeCancel);
}

TEST_F(Toolkit, NativeModalNeedsASheetOrDialogOnTheWayToTheApplication)
{
    int window = Browser.firstWindow;
    int sheet = node(window, "AXSheet", "");
    int button = node(sheet, "AXButton", "Open", true);
    int dialogWindow = node(Browser.app, "AXWindow", "");
    simNode(dialogWindow).subrole = "AXDialog";
    int inDialog = node(dialogWindow, "AXButton", "Open", true);
    int roleDialog = node(Browser.app, "AXDialog", "");
    int plain = node(window, "AXButton", "Open", true);
    int stray = node(-1, "AXSheet", "");  // a sheet whose chain never reaches the application

    EXPECT_TRUE(nativeModal(simElement(button)));
    EXPECT_TRUE(nativeModal(simElement(sheet)));
    EXPECT_TRUE(nativeModal(simElement(inDialog)));
    EXPECT_TRUE(nativeModal(simElement(roleDialog)));
    EXPECT_FALSE(nativeModal(simElement(plain)));
    EXPECT_FALSE(nativeModal(AppRoot));
    EXPECT_FALSE(nativeModal(simElement(stray)));
    EXPECT_FALSE(nativeModal(Element()));
}

TEST_F(Toolkit, NativeModalLooksAtMost32ElementsUp)
{
    int sheet = node(Browser.app, "AXSheet", "");
    int deepest = sheet;
    for (int depth = 2; depth <= 31; depth++)
        deepest = node(deepest, "AXGroup", "");
    EXPECT_TRUE(nativeModal(simElement(deepest))) << "31 elements and the application: 32";
    EXPECT_FALSE(nativeModal(simElement(node(deepest, "AXGroup", ""))));
}

TEST_F(Toolkit, DescendantsAreBreadthFirst)
{
    int a = node(root, "AXGroup", "a");
    int b = node(root, "AXGroup", "b");
    int a1 = node(a, "AXGroup", "a1");
    int b1 = node(b, "AXGroup", "b1");
    int a2 = node(a, "AXGroup", "a2");
    std::vector<int> order;
    auto visit = [&](const Element& e) {
        order.push_back(simNodeOf(e));
        return simNodeOf(e) == a2;
    };
    EXPECT_EQ(simNodeOf(firstDescendant(simElement(root), visit)), a2);
    EXPECT_EQ(order, (std::vector<int>{root, a, b, a1, a2})) << "the walk stops at the first match";
    order.clear();
    EXPECT_FALSE(firstDescendant(simElement(root), [&](const Element& e) {
        order.push_back(simNodeOf(e));
        return false;
    }));
    EXPECT_EQ(order, (std::vector<int>{root, a, b, a1, a2, b1}));
}

TEST_F(Toolkit, TheWalkBoundIsTestedBeforeEachExpansion)
{
    int first = node(root, "AXGroup", "");
    for (int i = 0; i < 9; i++)
        node(first, "AXGroup", "");
    for (int i = 1; i < 5998; i++)
        node(root, "AXGroup", "");
    auto visited = [&] {
        size_t count = 0;
        firstDescendant(simElement(root), [&](const Element&) { return ++count, false; });
        return count;
    };
    // root + 5998 children = 5999 < 6000, so the first child still expands: nothing is cut off.
    EXPECT_EQ(visited(), 6008u);
    node(root, "AXGroup", "");
    EXPECT_EQ(visited(), 6000u);
}

TEST_F(Toolkit, ASlowTreeEndsTheWalkAtTheDeadline)
{
    int chain = root;
    for (int i = 0; i < 50; i++)
        chain = node(chain, "AXGroup", "");
    Sim.childrenReadSeconds = 1;
    Deadline = fakeNow() + 10;
    stage("developer_mode");
    EXPECT_EQ(failureOf([&] { firstDescendant(simElement(root), [](const Element&) { return false; }); }),
              R"({"error":"timeout","stage":"developer_mode"})");
    EXPECT_LT(fakeNow() - Deadline, 1.01);
}

// A wide tree is known after one read of children; the searches over it read several attributes
// of every element, and at 2 ms a read 6,000 elements take a minute. The deadline holds for each.
TEST_F(Toolkit, SearchesOfAWideTreeEndAtTheDeadline)
{
    int wide = node(Browser.focusedWindow, "AXGroup", "");
    for (int i = 1; i < 6000; i++)
        node(wide, "AXGroup", "item");
    Sim.readSeconds = 0.002;
    const std::pair<const char*, std::function<void()>> searches[] = {
        {"findNamedIn", [&] { findNamedIn(simElement(wide), ReloadLabels, false); }},
        {"webArea", [&] { webArea(AppRoot); }},
    };
    for (const auto& [name, search] : searches) {
        SCOPED_TRACE(name);
        Deadline = fakeNow() + 5;
        stage("developer_mode");
        EXPECT_EQ(failureOf(search), R"({"error":"timeout","stage":"developer_mode"})");
        EXPECT_LT(fakeNow() - Deadline, 0.05);
    }
}

TEST_F(Toolkit, WebAreaKnowsOnlyTheTwoExtensionsAddresses)
{
    struct {
        const char* url;
        bool found;
        AxValue::Kind kind;
    } cases[] = {
        {"chrome://extensions/", true, AxValue::Url},         {"chrome://extensions", true, AxValue::Url},
        {"chrome://extensions", true, AxValue::Text},         {"chrome://extensions/?id=abc", false, AxValue::Url},
        {"chrome://extensions/#errors", false, AxValue::Url}, {"CHROME://EXTENSIONS/", false, AxValue::Url},
        {"chrome://extensions-frame/", false, AxValue::Url},  {"chrome://newtab/", false, AxValue::Url},
    };
    int window = Browser.firstWindow;
    for (int child : simNode(window).children)
        simNode(child).alive = false;
    int group = node(window, "AXGroup", "");
    for (const auto& c : cases) {
        simNode(group).children.clear();
        int page = node(group, "AXWebArea", "");
        simNode(page).url = c.url;
        simNode(page).urlIsText = c.kind == AxValue::Text;
        EXPECT_EQ(simNodeOf(webArea(AppRoot)), c.found ? page : -1) << c.url;
    }
    Browser.focusedWindow = -1;
    EXPECT_FALSE(webArea(AppRoot));
}

class Belonging : public Toolkit {
protected:
    void SetUp() override
    {
        Toolkit::SetUp();
        setup = Browser.firstWindow;
        SetupWindow = simElement(setup);
        Browser.mainWindow = setup;
        old = node(Browser.app, "AXWindow", "old dialog");
        simNode(old).subrole = "AXDialog";
        WindowsBeforePicker = {simElement(Browser.firstWindow), simElement(old)};
        Picking = true;
    }
    int setup = -1, old = -1;
};

TEST_F(Belonging, TheFourWays)
{
    int inner = node(node(setup, "AXGroup", ""), "AXGroup", "");
    int sheet = node(setup, "AXSheet", "");
    int fresh = node(Browser.app, "AXWindow", "picker");
    simNode(fresh).subrole = "AXDialog";
    int plainNew = node(Browser.app, "AXWindow", "another");

    EXPECT_TRUE(belongs(SetupWindow));
    EXPECT_TRUE(belongs(simElement(inner)));
    EXPECT_TRUE(belongs(simElement(sheet)));
    EXPECT_TRUE(belongs(simElement(fresh)));
    EXPECT_FALSE(belongs(simElement(plainNew))) << "not native modal";
    EXPECT_FALSE(belongs(simElement(old))) << "open before the picker was asked for";
    EXPECT_FALSE(belongs(Element()));

    Browser.mainWindow = plainNew;
    EXPECT_FALSE(belongs(simElement(fresh))) << "the setup window is not the main window";
    Browser.mainWindow = setup;
    Picking = false;
    EXPECT_FALSE(belongs(simElement(fresh))) << "no picker asked for";
    Picking = true;
    PickerWindow = simElement(fresh);
    EXPECT_TRUE(belongs(simElement(fresh))) << "recorded";
    int another = node(Browser.app, "AXWindow", "second dialog");
    simNode(another).subrole = "AXDialog";
    EXPECT_FALSE(belongs(simElement(another))) << "only one fresh picker";
}

TEST_F(Belonging, ASheetBelongsThroughItsWindowAttribute)
{
    int picker = node(Browser.app, "AXWindow", "picker");
    PickerWindow = simElement(picker);
    Picking = false;
    int goTo = node(picker, "AXSheet", "");
    EXPECT_TRUE(belongs(simElement(goTo)));
    EXPECT_TRUE(sameElement(elementAttr(simElement(goTo), "AXWindow"), PickerWindow));
}

TEST_F(Belonging, AncestorWalkStopsAfterTwelveElements)
{
    int deepest = setup;
    for (int i = 0; i < 11; i++)
        deepest = node(deepest, "AXGroup", "");
    EXPECT_TRUE(belongs(simElement(deepest)));
    EXPECT_FALSE(belongs(simElement(node(deepest, "AXGroup", ""))));
}

struct GuardCase {
    const char* what;
    std::function<void(int setup, int picker)> arrange;
    const char* error;  // empty: the guard returns
};

TEST_F(Belonging, TheGuardTestsInOrder)
{
    const GuardCase cases[] = {
        {"all well before the picker", [](int, int) { Picking = false; }, ""},
        {"another application in front",
         [](int, int) {
             Fake.frontmost = 1;
             Deadline = 0;
         },
         "focus_changed"},
        {"deadline passed", [](int, int) { Deadline = fakeNow(); }, "timeout"},
        {"another browser window focused",
         [](int, int picker) {
             Picking = false;
             Browser.focusedWindow = picker;
         },
         "focus_changed"},
        {"no window focused",
         [](int, int) {
             Picking = false;
             Browser.focusedWindow = -1;
         },
         "focus_changed"},
        {"waiting for the picker: only front and deadline", [](int, int) { Browser.focusedWindow = -1; }, ""},
        {"picker recorded and focused",
         [](int, int picker) {
             PickerWindow = simElement(picker);
             Browser.focusedWindow = picker;
             Browser.focusedElement = simNode(picker).children.front();
         },
         ""},
        {"picker recorded, focus back in the setup window",
         [](int setup, int picker) {
             PickerWindow = simElement(picker);
             NativeInput = true;
             Browser.focusedWindow = setup;
         },
         "focus_changed"},
        {"typing with the focus outside, picker not recorded",
         [](int setup, int) {
             NativeInput = true;
             Browser.focusedWindow = setup;
         },
         "unexpected_ui"},
    };
    int picker = node(Browser.app, "AXWindow", "picker");
    simNode(picker).subrole = "AXDialog";
    node(picker, "AXButton", "Cancel", true);
    for (const GuardCase& c : cases) {
        Fake.frontmost = Browser.pid;
        Deadline = fakeNow() + 90;
        Picking = true;
        PickerWindow = nullptr;
        NativeInput = false;
        Browser.focusedWindow = setup;
        Browser.focusedElement = -1;
        Fake.lines.clear();
        c.arrange(setup, picker);
        std::string line = failureOf(failUnlessFocused);
        EXPECT_EQ(line, *c.error ? std::string(R"({"error":")") + c.error + "\"}" : "") << c.what;
    }
}

TEST_F(Toolkit, PressNeedsAnEnabledElementAndAnAcceptedPress)
{
    int ok = node(root, "AXButton", "Go", true);
    press(simElement(ok));
    EXPECT_EQ(Browser.pressed, std::vector<int>{ok});

    int off = node(root, "AXButton", "Off", true);
    simNode(off).enabled = false;
    EXPECT_EQ(failureOf([&] { press(simElement(off)); }), R"({"error":"unexpected_ui"})");
    int refused = node(root, "AXButton", "No", true);
    Sim.refusePress = "No";
    EXPECT_EQ(failureOf([&] { press(simElement(refused)); }), R"({"error":"unexpected_ui"})");
    EXPECT_EQ(failureOf([&] { press(Element()); }), R"({"error":"unexpected_ui"})");
    int enabled = node(root, "AXButton", "On", true);
    simNode(enabled).enabled = true;
    press(simElement(enabled));
    EXPECT_EQ(Browser.pressed, (std::vector<int>{ok, enabled}));
    EXPECT_EQ(std::count(Fake.log.begin(), Fake.log.end(), "press Off"), 0);
}

TEST_F(Toolkit, KeyPostsDownAndUpWithTheFlagsAfterThePreflight)
{
    key(KeyG, FlagCommand | FlagShift);
    EXPECT_EQ(Fake.log, (std::vector<std::string>{"key 5 down 0x120000", "key 5 up 0x120000"}));
    Fake.inputAllowed = false;
    EXPECT_EQ(failureOf([] { key(KeyReturn, 0); }), R"({"error":"input_permission_required"})");
    EXPECT_EQ(Fake.log.size(), 2u);
    Fake.inputAllowed = true;
    Fake.frontmost = 1;
    EXPECT_EQ(failureOf([] { key(KeyReturn, 0); }), R"({"error":"focus_changed"})");
    EXPECT_EQ(Fake.log.size(), 2u);
}

static std::vector<std::string> chunksTyped()
{
    std::vector<std::string> chunks;
    for (const std::string& entry : Fake.log)
        if (entry.rfind("text down ", 0) == 0)
            chunks.push_back(entry.substr(10));
    return chunks;
}

TEST_F(Toolkit, TypeSendsChunksOfSixteenUnitsWithoutSplittingPairs)
{
    const std::string emoji = "\U0001F600";  // two UTF-16 units
    struct {
        std::string text;
        std::vector<std::string> chunks;
    } cases[] = {
        {"", {}},
        {"abc", {"abc"}},
        {std::string(40, 'x'), {std::string(16, 'x'), std::string(16, 'x'), std::string(8, 'x')}},
        {std::string(15, 'a') + emoji, {std::string(15, 'a'), emoji}},
        {std::string(14, 'a') + emoji, {std::string(14, 'a') + emoji}},
        {std::string(15, 'a') + emoji + "b", {std::string(15, 'a'), emoji + "b"}},
        {"/Users/Tr\u1ea7n/chrome-extension", {"/Users/Tr\u1ea7n/chro", "me-extension"}},
    };
    for (const auto& c : cases) {
        Fake.log.clear();
        type(c.text);
        EXPECT_EQ(chunksTyped(), c.chunks) << c.text;
        EXPECT_EQ(Fake.log.size(), 2 * c.chunks.size()) << "each chunk goes down and up";
    }
}

TEST_F(Toolkit, TypeRunsTheGuardAndPreflightBeforeEachChunkButNotForNothing)
{
    Fake.frontmost = 1;
    type("");
    EXPECT_TRUE(Fake.log.empty());
    EXPECT_EQ(failureOf([] { type("a"); }), R"({"error":"focus_changed"})");
    Fake.frontmost = Browser.pid;
    Fake.inputAllowed = false;
    EXPECT_EQ(failureOf([] { type("a"); }), R"({"error":"input_permission_required"})");
    EXPECT_TRUE(Fake.log.empty());
}
