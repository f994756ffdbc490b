// The rules by which the setup helper's Linux backend recognises the browser: its executable and
// process, its environment, the app menu's "New window" entry, the extensions page's cards, its own
// windows, its press actions and its entries' inline completions.
#include "browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace std::string_literals;

TEST(Browser, ExecutablesTellTheFamily)
{
    struct {
        const char* path;
        int family;  // -1: no browser
    } cases[] = {
        {"/opt/google/chrome/chrome", 0},
        {"/usr/lib/chromium/chromium", 1},
        {"/usr/lib/chromium-browser/chromium-browser", 1},
        {"/snap/chromium/2000/usr/lib/chromium-browser/chrome", 1},
        {"/usr/lib/chromium/chrome_crashpad_handler", -1},
        {"/usr/bin/chromium-wrapper", -1},
        {"/opt/google/chrome/nacl_helper", -1},
        {"/usr/lib/firefox/firefox", -1},
        // upgraded while running: the kernel marks the replaced file
        {"/usr/lib/chromium/chromium (deleted)", 1},
        {"/opt/google/chrome/chrome (deleted)", 0},
        {"/usr/lib/chromium/chrome_crashpad_handler (deleted)", -1},
        {" (deleted)", -1},
    };
    for (const auto& c : cases) {
        auto family = browser::familyOfExecutable(c.path);
        EXPECT_EQ(family ? int(*family) : -1, c.family) << c.path;
    }
}

TEST(Browser, OnlyTheProcessWithoutATypeSwitchIsTheBrowser)
{
    struct {
        std::string cmdline;
        bool browser;
    } cases[] = {
        {"/usr/lib/chromium/chromium\0--no-sandbox\0--user-data-dir=/tmp/p\0"s, true},
        {"/usr/lib/chromium/chromium --show-component-extension-options --no-sandbox"s, true},
        {"/usr/lib/chromium/chromium\0--type=renderer\0--lang=en\0"s, false},
        {"/usr/lib/chromium/chromium --type=zygote --no-sandbox"s, false},
        {"/usr/lib/chromium/chromium\0https://example.org/?a--type=x\0"s, true},
        {""s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser::isBrowserProcess(c.cmdline), c.browser) << c.cmdline;
}

// A process whose executable file was replaced while it ran (a package upgrade) is still found,
// under the path it was started from.
TEST(Browser, ABrowserWhoseFileWasReplacedIsStillFound)
{
    char dir[] = "/tmp/browser-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string exe = std::string(dir) + "/chromium";
    std::filesystem::copy_file("/bin/sleep", exe);
    // The pipe's write end closes on exec: its end of file says the process runs the copy.
    int execed[2];
    ASSERT_EQ(pipe2(execed, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        execl(exe.c_str(), exe.c_str(), "30", (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(execed[1]);
    char byte;
    EXPECT_EQ(read(execed[0], &byte, 1), 0);
    close(execed[0]);
    std::filesystem::remove_all(dir);
    std::vector<browser::Running> found = browser::runningBrowsers([](pid_t) { return true; });
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    auto it = std::find_if(found.begin(), found.end(), [&](const browser::Running& r) { return r.pid == pid; });
    ASSERT_NE(it, found.end()) << "the browser whose file was replaced is not found";
    EXPECT_EQ(it->family, 1u);
    EXPECT_EQ(it->executable, exe);
}

TEST(Browser, TheBrowserGetsTheSessionNotOurLaunch)
{
    struct {
        const char* entry;
        bool kept;
    } cases[] = {
        {"DISPLAY=:1", true},
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", true},
        {"XDG_RUNTIME_DIR=/run/user/1000", true},
        {"HOME=/home/p", true},
        {"LANG=vi_VN.UTF-8", true},
        {"https_proxy=http://proxy:3128", true},
        {"GTK_IM_MODULE=ibus", true},
        {"DESKTOP_STARTUP_ID=assistant-1-host_TIME0", false},
        {"XDG_ACTIVATION_TOKEN=abc", false},
        {"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/assistant.desktop", false},
        {"GIO_LAUNCHED_DESKTOP_FILE_PID=4242", false},
        {"NOTIFY_SOCKET=/run/systemd/notify", false},
        {"LISTEN_FDS=2", false},
        {"JOURNAL_STREAM=8:12345", false},
        {"ACCESSIBILITY_ENABLED=0", false},
        {"DESKTOP_STARTUP_ID_EXTRA=1", true},  // whole names only
    };
    for (const auto& c : cases) {
        std::vector<std::string> env = browser::browserEnvironment({"PATH=/usr/bin", c.entry});
        bool kept = std::find(env.begin(), env.end(), c.entry) != env.end();
        EXPECT_EQ(kept, c.kept) << c.entry;
        EXPECT_EQ(env.back(), "ACCESSIBILITY_ENABLED=1") << c.entry;
        EXPECT_EQ(std::count(env.begin(), env.end(), "ACCESSIBILITY_ENABLED=1"), 1) << c.entry;
    }
}

// A started browser holds none of our descriptors, close-on-exec or not (a pipe our parent reads
// to its end would never end), and runs in the environment made for it.
TEST(Browser, ALaunchedBrowserTakesNoDescriptorOfOurs)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);  // inheritable, as a library might leave one
    int high = dup2(ends[1], 200);
    ASSERT_EQ(high, 200);
    setenv("DESKTOP_STARTUP_ID", "assistant-1", 1);
    setenv("BROWSER_TEST_SESSION", "kept", 1);
    pid_t pid = browser::launch("/bin/sleep", {"30"});
    unsetenv("DESKTOP_STARTUP_ID");
    unsetenv("BROWSER_TEST_SESSION");
    ASSERT_GT(pid, 0);
    close(ends[1]);
    close(high);
    // The browser is started (posix_spawn returns after the exec): the read end sees the end of
    // the pipe at once unless the browser holds a write end.
    pollfd readable{ends[0], POLLIN, 0};
    int ready = poll(&readable, 1, 0);
    // The new program's environment is readable a moment after the exec has taken over.
    std::string environ;
    for (int i = 0; i < 200 && environ.empty(); i++, usleep(10000)) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        environ.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ends[0]);
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(readable.revents & POLLHUP) << "the browser holds our pipe open";
    EXPECT_EQ(browser::environmentValue(environ, "BROWSER_TEST_SESSION"), "kept");
    EXPECT_EQ(browser::environmentValue(environ, "ACCESSIBILITY_ENABLED"), "1");
    EXPECT_EQ(browser::environmentValue(environ, "DESKTOP_STARTUP_ID"), std::nullopt);
}

TEST(Browser, EnvironmentValuesAreWholeEntries)
{
    std::string block = "XDISPLAY=:9\0DISPLAY=:1\0HOME=/root\0EMPTY=\0"s;
    EXPECT_EQ(browser::environmentValue(block, "DISPLAY"), ":1");
    EXPECT_EQ(browser::environmentValue(block, "EMPTY"), "");
    EXPECT_EQ(browser::environmentValue(block, "HOM"), std::nullopt);
    EXPECT_EQ(browser::environmentValue("", "DISPLAY"), std::nullopt);
}

TEST(Browser, NewWindowEntryIsKnownByItsShortcut)
{
    struct {
        const char* label;
        bool entry;
    } cases[] = {
        {"New window Ctrl+N", true},
        {"C\u1eeda s\u1ed5 m\u1edbi Ctrl+N", true},
        {"Neues Fenster Strg+N", true},
        {"New Incognito window Ctrl+Shift+N", false},
        {"New tab Ctrl+T", false},
        {"Ctrl+N", true},
        {"+N", false},
        {"New window", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser::isNewWindowEntry(c.label), c.entry) << c.label;
}

TEST(Browser, CardsBeginAtTheirIconOrTheirName)
{
    using Ids = std::vector<std::string>;
    struct {
        const char* name;
        Ids ids;
        std::vector<int> starts;
    } cases[] = {
        {"two cards with icons",
         {"", "icon-wrapper", "name", "", "description", "extension-id", "detailsButton", "icon-wrapper", "name",
          "extension-id"},
         {1, 7}},
        {"cards without icons", {"", "name", "extension-id", "name", "extension-id"}, {1, 3}},
        {"header only", {"", ""}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser::cardStarts(c.ids), c.starts) << c.name;
}

TEST(Browser, ACardsPartsRunToTheNextCard)
{
    using Span = std::optional<std::pair<int, int>>;
    const std::vector<int> starts = {1, 7};
    struct {
        int first;
        Span parts;
    } cases[] = {
        {1, std::pair{1, 7}},
        {7, std::pair{7, 10}},  // the last card runs to the end of the list
        {0, std::nullopt},      // a part before the first card begins no card
        {3, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser::cardParts(starts, c.first, 10), c.parts) << c.first;
    struct {
        int index;
        std::optional<int> card;
    } holding[] = {{0, std::nullopt}, {1, 1}, {6, 1}, {7, 7}, {9, 7}};
    for (const auto& h : holding)
        EXPECT_EQ(browser::cardHolding(starts, h.index), h.card) << h.index;
    EXPECT_EQ(browser::cardHolding({}, 4), std::nullopt);
}

TEST(Browser, OwnWindowsAreDialogsAndNamedOrRootViewFrames)
{
    struct {
        bool dialog, frame;
        const char* viewClass;
        const char* name;
        bool own;
    } cases[] = {
        {true, false, "", "", true},
        {false, true, "BrowserRootView", "", true},
        {false, true, "", "Extensions - Browser", true},
        {false, true, "RootView", "Tooltip", false},
        {false, true, "MenuHostRootView", "Menu", false},
        {false, true, "", "", false},
        {false, false, "BrowserRootView", "Panel", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser::isOwnWindow(c.dialog, c.frame, c.viewClass, c.name), c.own)
            << c.dialog << c.frame << " " << c.viewClass << " '" << c.name << "'";
}

TEST(Browser, PressingTakesTheMostSpecificActionAndTheDefaultOnlyOnControls)
{
    using Names = std::vector<std::string>;
    struct {
        Names names;
        bool control;
        int index;
    } cases[] = {
        {{"doDefault", "click", "press"}, false, 2},
        {{"jump", "toggle"}, false, 1},
        {{"showContextMenu", "doDefault"}, true, 1},
        {{"showContextMenu", "doDefault"}, false, -1},
        {{"activate"}, true, 0},
        {{"activate"}, false, -1},
        {{"scrollToMakeVisible"}, true, -1},
        {{}, true, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser::pressAction(c.names, c.control), c.index) << testing::PrintToString(c.names) << c.control;
}

TEST(Browser, AnEntrysInlineCompletionIsNotWhatWasTyped)
{
    struct {
        const char* text;
        int start, end;
        int completion;
        const char* typed;
    } cases[] = {
        {"/home/p\u00e9/ext", 8, 12, 4, "/home/p\u00e9"},  // characters, not bytes
        {"/tmp/folder", 4, 11, 7, "/tmp"},
        {"/tmp/folder", 0, 11, 0, "/tmp/folder"},   // everything selected: no completion
        {"/tmp/folder", 4, 8, 0, "/tmp/folder"},    // not up to the end
        {"/tmp/folder", 11, 11, 0, "/tmp/folder"},  // a caret, no selection
        {"", 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        int completion = browser::inlineCompletion(c.text, c.start, c.end);
        EXPECT_EQ(completion, c.completion) << c.text << " " << c.start << "-" << c.end;
        EXPECT_EQ(browser::typedText(c.text, completion), c.typed) << c.text;
    }
}
