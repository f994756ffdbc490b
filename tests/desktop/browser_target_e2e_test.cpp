// The real screen-control program serving Debian's Chromium on the test desktop: the browser shows
// an empty accessibility tree until a client asks for attributes, so element_at over a page's
// button and focused in the address bar only answer once the program has woken that tree.
#include <gtest/gtest.h>
// X headers after GoogleTest: their None and Bool macros break GoogleTest's headers.
#include "desktop.h"
#include "serving.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atspi/atspi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility-leaks.h"
#include "atspi.h"
#include "x11.h"

using json = nlohmann::json;

static const char* const Program = SCREEN_CONTROL_PROGRAM;
static const char* const Chromium = "/usr/bin/chromium";
static const char* const AddressBar = "Address and search bar";

class BrowserTarget : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access(Chromium, X_OK), 0) << "Debian's chromium is not installed (scripts/install-deps)";
        DesktopOptions o;
        o.fixture = false;
        ASSERT_TRUE(startDesktop(d, o)) << d.error;
        useDesktopHere(d);
        page = d.dir + "/page.html";
        std::ofstream(page) << "<!doctype html><html><head><title>Browser target</title></head><body>"
                               "<p>A page for the helper.</p>"
                               "<button style=\"margin:100px;width:240px;height:90px\">Press me</button>"
                               "</body></html>\n";
        browser = startBrowser();
        ASSERT_NE(browser, 0);
    }
    void TearDown() override
    {
        served.closePipes();
        stopDesktop(d);
    }

    // Chromium with accessibility on, a throw-away profile and its sandbox off (the machines run
    // everything as root), showing the page; waits until its window has the focus and the page's
    // title (a page still loading may take the keyboard focus from the address bar).
    pid_t startBrowser()
    {
        std::vector<std::string> argv = {Chromium,
                                         "--no-sandbox",
                                         "--user-data-dir=" + d.dir + "/profile",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-gpu",
                                         "--password-store=basic",
                                         "file://" + page};
        pid_t pid = launchOnDesktop(d, "chromium", argv, {"ACCESSIBILITY_ENABLED=1"});
        if (pid == 0)
            return 0;
        x11::Connection c;
        EXPECT_TRUE(x11::openConnection(c));
        bool focused = pollUntil([&] { return x11::focusOwner(c) == pid; }, 60);
        x11::closeConnection(c);
        EXPECT_TRUE(focused) << "the browser's window never took the focus";
        bool loaded =
            focused &&
            pollUntil(
                [] { return commandOutput("xdotool getwindowfocus getwindowname").rfind("Browser target", 0) == 0; },
                20);
        EXPECT_TRUE(loaded) << "the browser never showed the page";
        return loaded ? pid : 0;
    }

    // The browser's identifier as the program lists it.
    std::string identifierOf(pid_t pid)
    {
        DesktopRun listing = runToEnd(d, "apps", {Program, "--apps"});
        EXPECT_EQ(listing.status, 0);
        json apps = json::parse(listing.out, nullptr, false)["apps"];
        for (const json& app : apps.is_array() ? apps : json::array())
            if (app["pid"] == pid)
                return app["bundle_id"];
        return "";
    }

    void serve(const std::string& id)
    {
        ASSERT_TRUE(served.start(Program, id, 600000)) << served.ready;
        ASSERT_EQ(served.ready["pid"], browser) << served.ready;
    }

    // The centre of the page's button, found by reading names, roles and children only: reading
    // those leaves the browser's tree as it is, so the button shows once the program woke it.
    std::optional<std::pair<int, int>> buttonCentre()
    {
        atspi::newRound();
        std::vector<atspi::Ref> queue{atspi::application(browser)};
        for (size_t i = 0; i < queue.size() && queue[i] && i < 5000; i++) {
            const atspi::Ref& o = queue[i];
            if (atspi::role(o) == ATSPI_ROLE_PUSH_BUTTON && atspi::name(o) == "Press me")
                return centreOf(o);
            for (atspi::Ref& child : atspi::children(o))
                queue.push_back(child);
        }
        return std::nullopt;
    }

    static std::optional<std::pair<int, int>> centreOf(const atspi::Ref& o)
    {
        AtspiComponent* component = atspi_accessible_get_component_iface(o.get());
        AtspiRect* r = component ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr) : nullptr;
        std::optional<std::pair<int, int>> centre;
        if (r && r->width > 0 && r->height > 0)
            centre = std::pair<int, int>(r->x + r->width / 2, r->y + r->height / 2);
        g_free(r);
        if (component)
            g_object_unref(component);
        return centre;
    }

    Desktop d;
    std::string page;
    pid_t browser = 0;
    ServedProgram served{d};
};

// The program's first question wakes the tree; the browser builds it within a second or two, so
// the answers are polled. The address bar takes the focus through its own shortcut.
TEST_F(BrowserTarget, FocusedReadsTheAddressBar)
{
    std::string id = identifierOf(browser);
    ASSERT_FALSE(id.empty()) << "the program does not list the browser";
    serve(id);
    commandOutput("xdotool key --clearmodifiers ctrl+l");
    json answer;
    bool inAddressBar = pollUntil(
        [&] {
            answer = served.ask({{"cmd", "focused"}});
            return answer["focused"].is_object() && answer["focused"]["role"] == "AXTextField";
        },
        20);
    ASSERT_TRUE(inAddressBar) << answer;
    EXPECT_EQ(answer["focused"]["subrole"], nullptr) << answer;
    EXPECT_EQ(answer["focused"]["label"].get<std::string>().rfind(AddressBar, 0), 0u) << answer;
    EXPECT_EQ(answer["focused"]["secure"], false) << answer;
    EXPECT_EQ(answer["window_title"], "Browser target - Chromium") << answer;
}

TEST_F(BrowserTarget, ElementAtFindsThePageButton)
{
    std::string id = identifierOf(browser);
    ASSERT_FALSE(id.empty()) << "the program does not list the browser";
    serve(id);
    std::optional<std::pair<int, int>> centre;
    // Asking about the window's middle is the program's first contact with the browser.
    x11::Connection c;
    ASSERT_TRUE(x11::openConnection(c));
    std::vector<x11::WindowEntry> windows;
    ASSERT_TRUE(x11::windowList(c, windows));
    x11::closeConnection(c);
    auto own =
        std::find_if(windows.begin(), windows.end(), [&](const x11::WindowEntry& w) { return w.ownerPid == browser; });
    ASSERT_NE(own, windows.end());
    int midX = int(own->bounds.x + own->bounds.w / 2), midY = int(own->bounds.y + own->bounds.h / 2);
    ASSERT_TRUE(pollUntil(
        [&] {
            served.ask({{"cmd", "element_at"}, {"x", midX}, {"y", midY}});
            return (centre = buttonCentre()).has_value();
        },
        20))
        << "the page's button never showed in the browser's tree";

    json answer;
    bool onButton = pollUntil(
        [&] {
            answer = served.ask({{"cmd", "element_at"}, {"x", centre->first}, {"y", centre->second}});
            return answer["chain"].is_array() && !answer["chain"].empty() && answer["chain"][0]["role"] == "AXButton";
        },
        20);
    ASSERT_TRUE(onButton) << answer;
    EXPECT_EQ(answer["chain"][0]["label"], "Press me") << answer;
    EXPECT_EQ(answer["owner_is_target"], 1) << answer;
    EXPECT_EQ(answer["inside_app"], true) << answer;
    json roles = json::array();
    for (const json& element : answer["chain"])
        roles.push_back(element["role"]);
    EXPECT_NE(std::find(roles.begin(), roles.end(), "AXWebArea"), roles.end()) << answer;
}
