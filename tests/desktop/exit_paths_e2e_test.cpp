// The real screen-control program ended every way it can end in the middle of what it does on the
// desktop: afterwards the keyboard map is exactly as before and no button or key is down.
#include <gtest/gtest.h>
// X headers after GoogleTest: their None and Bool macros break GoogleTest's headers.
#include "desktop.h"
#include "serving.h"

#include <X11/XKBlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "x11.h"

using json = nlohmann::json;

static const char* const Program = SCREEN_CONTROL_PROGRAM;
static const char* const FixtureId = "org.krelvo.Fixture";

static void pause(double seconds)
{
    timespec t{time_t(seconds), long((seconds - time_t(seconds)) * 1e9)};
    nanosleep(&t, nullptr);
}

// Every key's symbols, types and groups, and the modifier map, as text: equal texts, equal maps.
static std::string keymapText(Display* dpy)
{
    XkbDescPtr xkb = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb)
        return "no keymap";
    std::string text;
    char line[64];
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; kc++) {
        const XkbSymMapRec& m = xkb->map->key_sym_map[kc];
        snprintf(line, sizeof line, "%d: %d %d %d %d g%x w%d m%x:", kc, m.kt_index[0], m.kt_index[1], m.kt_index[2],
                 m.kt_index[3], m.group_info, m.width, xkb->map->modmap[kc]);
        text += line;
        for (int i = 0; i < XkbKeyNumSyms(xkb, kc); i++)
            text += " " + std::to_string(XkbKeySymsPtr(xkb, kc)[i]);
        text += "\n";
    }
    XkbFreeKeyboard(xkb, 0, True);
    return text;
}

// The keys and pointer buttons down on the server, as text ("" when none).
static std::string heldDown(Display* dpy)
{
    std::string held;
    char keys[32];
    XQueryKeymap(dpy, keys);
    for (int kc = 0; kc < 256; kc++)
        if (keys[kc / 8] & (1 << (kc % 8)))
            held += "key " + std::to_string(kc) + " ";
    ::Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    if (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask))
        held += "buttons " + std::to_string(mask >> 8);
    return held;
}

struct ExitRow {
    const char* name;
    json request;
    bool readReply;  // the ending comes right after the reply, else while the command runs
    double after;    // seconds between sending (or the reply) and the ending
    Ending ending;
};

class ExitPaths : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Started = startDesktop(D);
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    static void TearDownTestSuite() { stopDesktop(D); }

    void SetUp() override
    {
        ASSERT_TRUE(Started) << D.error;
        dpy = XOpenDisplay(D.display.c_str());
        ASSERT_TRUE(dpy);
        x11::Connection c;
        ASSERT_TRUE(x11::openConnection(c, D.display.c_str()));
        std::vector<x11::WindowEntry> windows;
        x11::windowList(c, windows);
        for (const auto& w : windows)
            if (w.ownerPid == D.fixturePid && w.layer == 0) {
                ::Window child;
                XTranslateCoordinates(c.dpy, w.client, c.root, 0, 0, &client.first, &client.second, &child);
            }
        x11::closeConnection(c);
    }
    void TearDown() override
    {
        if (dpy)
            XCloseDisplay(dpy);
    }

    static bool Started;
    static Desktop D;
    Display* dpy = nullptr;
    std::pair<int, int> client{0, 0};
};

bool ExitPaths::Started;
Desktop ExitPaths::D;

TEST_F(ExitPaths, EveryEndingGivesTheDesktopBack)
{
    auto [x, y] = client;
    json drag = {{"cmd", "drag"}, {"x0", x + 200}, {"y0", y + 40}, {"x1", x + 420}, {"y1", y + 60}};
    std::string lacking = "€Ω";
    std::string longText;
    for (int i = 0; i < 40; i++)
        longText += "Grüße € Ω ж ";
    json typeLacking = {{"cmd", "type"}, {"text", lacking}};
    json typeLong = {{"cmd", "type"}, {"text", longText}};
    const ExitRow rows[] = {
        {"end of input right after typing characters the layout lacks", typeLacking, true, 0, Ending::CloseInput},
        {"end of input mid-drag", drag, false, 0.1, Ending::CloseInput},
        {"SIGTERM mid-drag", drag, false, 0.1, Ending::Terminate},
        {"SIGTERM mid-type", typeLong, false, 0.4, Ending::Terminate},
        {"parent killed mid-type", typeLong, false, 0.4, Ending::KillParent},
    };
    const std::string before = keymapText(dpy);
    ASSERT_EQ(heldDown(dpy), "");
    for (const ExitRow& row : rows) {
        SCOPED_TRACE(row.name);
        ServedUnderShell served(D);
        pid_t helper = served.start(Program, FixtureId);
        ASSERT_GT(helper, 0);
        json request = row.request;
        request["id"] = 1;
        served.send(request);
        if (row.readReply) {
            EXPECT_EQ(served.out.nextJson(15)["ok"], true);
        }
        pause(row.after);
        const char* expected = row.ending == Ending::Terminate ? "status 143" : "status 0";
        ASSERT_EQ(served.end(helper, row.ending), expected);
        XSync(dpy, False);
        EXPECT_EQ(keymapText(dpy), before);
        // A pointer the window manager froze for its click grab lets the posted release go only once
        // the window manager has caught up (slow on a busy machine): what is down after that stays.
        std::string held;
        for (int i = 0; i < 60 && !(held = heldDown(dpy)).empty(); i++)
            pause(0.05);
        EXPECT_EQ(held, "");
        pause(0.3);  // the window manager catches up with the keymap changes
    }
}
