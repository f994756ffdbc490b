// The screen-control program on the GNOME Wayland test desktop through the desktop portal (its
// GNOME backend), chosen with KRELVO_ULMORA_GNOME_PORTAL=1 since GNOME 43 never refuses the
// compositor's own interfaces. The person's answers to the portal's dialogs are given as a person
// would, by clicks through the compositor's own input session on the buttons the dialog's
// accessibility tree places. Shown: what --check and --request say before and after consent, the
// restore token kept (mode 0600) and used by the next run without a dialog, a click reaching the
// fixture and a capture showing the fixture with a covering window blacked out, text the layout
// lacks refused, every refusal answered as missing permission, and the button let go of at every
// ending. One desktop serves the suite: the accessibility library connects to one bus per process.
#include <gtest/gtest.h>

#include "gnome-testing.h"
#include "picture.h"
#include "remote-input.h"
#include "screen-cast.h"
#include "serving.h"

#include <accessible-places.h>
#include <atspi/atspi.h>
#include <linux/input-event-codes.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

static const char* const Program = SCREEN_CONTROL_PROGRAM;
static const char* const FixtureId = "krelvo-fixture";
static const char* const ChoosePortal = "KRELVO_ULMORA_GNOME_PORTAL=1";

static double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// How the person answers a portal dialog.
enum class Answer { Share, ShareWithoutInteraction, Cancel };

static std::string describeTree(const atspi::Ref& root, int depth = 0)
{
    if (!root || depth > 24)
        return "";
    std::string line(size_t(depth) * 2, ' ');
    line += std::to_string(atspi::role(root)) + " \"" + atspi::name(root).value_or("") + "\"";
    for (const std::string& a : atspi::actions(root))
        line += " [" + a + "]";
    line += "\n";
    for (const atspi::Ref& child : atspi::children(root))
        line += describeTree(child, depth + 1);
    return line;
}

static atspi::Ref findObject(const atspi::Ref& root, const std::function<bool(const atspi::Ref&)>& match, int depth = 0)
{
    if (!root || depth > 24)
        return nullptr;
    if (match(root))
        return root;
    for (const atspi::Ref& child : atspi::children(root))
        if (atspi::Ref found = findObject(child, match, depth + 1))
            return found;
    return nullptr;
}

static DesktopOptions withPortal()
{
    DesktopOptions o = gnomeWaylandOptions();
    o.portal = DesktopPortal::Gnome;
    return o;
}

class GnomePortal : public SharedGnomeDesktop<withPortal> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Shared->started) << Shared->desktop.error;
        // Every program started on the desktop takes the portal.
        if (std::find(d.env.begin(), d.env.end(), ChoosePortal) == d.env.end())
            d.env.push_back(ChoosePortal);
        ASSERT_TRUE(atspi::start());
        Bus = connectDesktopBus(d);
        ASSERT_TRUE(Bus);
        window = fixtureWindowOn(d);
        ASSERT_NE(window.id, 0u) << "the fixture's window is not listed";
    }
    void TearDown() override
    {
        if (Bus)
            disconnectDesktopBus(Bus);
    }

    // The state file of the helper's screen-cast consent (HOME is the desktop's).
    std::string tokenFile() { return d.dir + "/home/.local/state/krelvo-ulmora/screen-cast-token"; }

    // The portal backend's window, once shown: the one window of a process that is none of ours.
    shellwindows::Window dialogWindow()
    {
        for (const shellwindows::Window& w : shellWindowsOn(d)) {
            std::ifstream comm("/proc/" + std::to_string(w.pid) + "/comm");
            std::string name;
            if (w.shown && comm >> name && name.rfind("xdg-desktop-por", 0) == 0)
                return w;
        }
        return {};
    }

    // Clicks the middle of an object of the dialog, placed on the global screen.
    bool clickOn(RemoteInput& input, const atspi::Ref& object, std::string& why)
    {
        std::optional<atspi::Box> box = accessibleplaces::globalExtents(Bus, object, why);
        if (!box)
            return false;
        int x = box->x + box->w / 2, y = box->y + box->h / 2;
        bool clicked =
            input.moveTo(x, y, why) && input.button(BTN_LEFT, true, why) && input.button(BTN_LEFT, false, why);
        usleep(200000);  // the dialog redraws (a row selected, a box ticked) before the next click
        return clicked;
    }

    // Waits for the portal's dialog and answers it as a person would: clicks through the
    // compositor's own input session on the monitor's row, "Remember this selection" (when
    // remember), the remote-interaction switch (when the answer shares with it) and a button.
    // False with why set.
    bool answer(Answer how, std::string& why, bool remember = true, double timeout = 30)
    {
        shellwindows::Window dialog;
        if (!pollUntil([&] { return (dialog = dialogWindow()).id != 0; }, timeout))
            return why = "no portal dialog showed", false;
        atspi::Ref app;
        auto named = [](int role, const char* part) {
            return [=](const atspi::Ref& o) {
                return atspi::role(o) == role && atspi::name(o).value_or("").find(part) != std::string::npos;
            };
        };
        // The backend keeps the trees of dialogs it showed before: the one shown now is the
        // top-level with the window's title that is showing. Nothing else runs this process's
        // main context, whose events keep the library's list of applications current: it is run
        // here. The backend's tree is read live, never from the library's cache, so a dialog shown
        // after earlier ones is seen (dropping the cache instead walks the cached tree, whose
        // kept dialogs once led the walk round until the stack overflowed).
        atspi::Ref share, cancel;
        if (!pollUntil(
                [&] {
                    while (g_main_context_iteration(nullptr, false)) {
                    }
                    app = nullptr;
                    atspi::Ref backend = atspi::application(dialog.pid);
                    if (backend)
                        atspi_accessible_set_cache_mask(backend.get(), ATSPI_CACHE_NONE);
                    for (const atspi::Ref& top : atspi::children(backend))
                        if (atspi::name(top) == dialog.title && atspi::hasState(top, ATSPI_STATE_SHOWING))
                            app = top;
                    share = findObject(app, named(ATSPI_ROLE_PUSH_BUTTON, "Share"));
                    cancel = findObject(app, named(ATSPI_ROLE_PUSH_BUTTON, "Cancel"));
                    return share && cancel;
                },
                10))
            return why = "the portal's dialog has no Share and Cancel buttons:\n" + describeTree(app), false;
        if (settledWindowOf(d, dialog.pid).id == 0)
            return why = "the portal's dialog kept moving", false;
        RemoteInput input;
        if (!input.open(d.busAddress, why))
            return false;
        if (how == Answer::Cancel)
            return clickOn(input, cancel, why) && closed(dialog, app, why);
        atspi::Ref row = findObject(app, [](const atspi::Ref& o) { return atspi::role(o) == ATSPI_ROLE_LIST_ITEM; });
        if (!row)
            return why = "the portal's dialog lists no monitor:\n" + describeTree(app), false;
        if (!clickOn(input, row, why))
            return false;
        atspi::Ref keep = findObject(app, named(ATSPI_ROLE_CHECK_BOX, "Remember"));
        if (keep && remember != atspi::hasState(keep, ATSPI_STATE_CHECKED) && !clickOn(input, keep, why))
            return false;
        atspi::Ref interaction = findObject(app, named(ATSPI_ROLE_CHECK_BOX, "remote interaction"));
        bool wanted = how == Answer::Share;
        if (interaction && wanted != atspi::hasState(interaction, ATSPI_STATE_CHECKED) &&
            !clickOn(input, interaction, why))
            return false;
        SharedAt = now();
        return clickOn(input, share, why) && closed(dialog, app, why);
    }

    // The dialog goes once the portal has the answer (and a next dialog is another window).
    bool closed(const shellwindows::Window& dialog, const atspi::Ref& tree, std::string& why)
    {
        if (pollUntil([&] { return dialogWindow().id != dialog.id; }, 10))
            return true;
        return why = "the dialog stayed after its answer:\n" + describeTree(tree), false;
    }

    // Runs start while the person answers the dialog it shows, on a thread of their own (the
    // program is started on this one: a child is ended when the thread that started it ends).
    // The answer's failure, if any, in why.
    void whileAnswering(const std::function<void()>& start, Answer how, std::string& why, bool remember = true)
    {
        std::thread person([&] {
            if (answer(how, why, remember))
                why.clear();
        });
        try {
            start();
        } catch (...) {
            person.join();
            throw;
        }
        person.join();
    }

    // Runs a program to its end while the person answers the dialog it shows.
    DesktopRun runAnswering(const std::vector<std::string>& argv, Answer how, std::string& why, bool remember = true)
    {
        DesktopRun run;
        whileAnswering([&] { run = runToEnd(d, "answered", argv, {}, 90); }, how, why, remember);
        return run;
    }

    // The person's screen-cast consent kept, as --request leaves it.
    void keepConsent()
    {
        if (std::filesystem::exists(tokenFile()))
            return;
        std::string why;
        DesktopRun request = runAnswering({Program, "--request"}, Answer::Share, why);
        ASSERT_EQ(why, "");
        ASSERT_EQ(request.out, "{\"accessibility\":true,\"screen\":true}\n");
    }

    // Starts serving the fixture, the person allowing remote interaction in the dialog; the
    // seconds from the start to the ready line.
    double serveAllowed(ServedProgram& served)
    {
        std::string why = "not answered";
        double started = now();
        bool ready = false;
        whileAnswering([&] { ready = served.start(Program, FixtureId, 600000); }, Answer::Share, why);
        EXPECT_EQ(why, "");
        EXPECT_TRUE(ready) << served.taps << " " << served.ready;
        return now() - started;
    }

    Desktop& d = Shared->desktop;
    GDBusConnection* Bus = nullptr;
    double SharedAt = 0;  // answer: when Share was clicked
    shellwindows::Window window;
};

static const std::string Both = "{\"accessibility\":true,\"screen\":true}\n";
static const std::string InputOnly = "{\"accessibility\":true,\"screen\":false}\n";

// Before consent the helper may post (the portal asks when serving starts) but not capture;
// --request asks for the screen cast, and only a choice the person asked to remember counts;
// once kept, --check says so and the next --request is answered from the token without a dialog.
TEST_F(GnomePortal, RequestAsksForTheScreenCastAndOnlyAKeptChoiceCounts)
{
    std::filesystem::remove(tokenFile());
    EXPECT_EQ(runToEnd(d, "check", {Program, "--check"}).out, InputOnly);
    struct Row {
        const char* name;
        Answer how;
        bool remember;
        std::string out;
    };
    for (const Row& row : {Row{"cancelled", Answer::Cancel, true, InputOnly},
                           Row{"shared, not remembered", Answer::Share, false, InputOnly},
                           Row{"shared and remembered", Answer::Share, true, Both}}) {
        SCOPED_TRACE(row.name);
        std::string why;
        double asked = now();
        DesktopRun request = runAnswering({Program, "--request"}, row.how, why, row.remember);
        EXPECT_EQ(why, "");
        EXPECT_EQ(request.status, 0);
        EXPECT_EQ(request.out, row.out);
        printf("%s: --request answered %.0f ms after it started\n", row.name, (now() - asked) * 1000);
    }
    struct stat st {};
    ASSERT_EQ(stat(tokenFile().c_str(), &st), 0) << "no restore token kept";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string first;
    std::ifstream(tokenFile()) >> first;
    EXPECT_EQ(runToEnd(d, "check", {Program, "--check"}).out, Both);

    double asked = now();
    DesktopRun again = runToEnd(d, "request-again", {Program, "--request"}, {}, 20);
    EXPECT_EQ(again.out, Both);
    printf("--request with the kept token: %.0f ms, no dialog\n", (now() - asked) * 1000);
    EXPECT_EQ(dialogWindow().id, 0u);
    std::string second;
    std::ifstream(tokenFile()) >> second;
    EXPECT_EQ(second, first) << "portal 1.16 answers the restored cast with the same token";
}

// The library's screen cast through the portal, as the person allows it: the chosen monitor's
// frames arrive, the fixture's red swatch where the shell shows it, and the token is kept in the
// file named, mode 0600.
TEST_F(GnomePortal, AScreenCastThePersonAllowsShowsTheMonitor)
{
    std::string file = d.dir + "/state/screen-cast-token", error, why = "not answered";
    ScreenCast cast;
    bool opened = false, refused = false;
    double answered = 0;
    whileAnswering(
        [&] {
            opened = cast.openThroughPortal(d.busAddress, file, true, error, refused);
            answered = now();
        },
        Answer::Share, why);
    ASSERT_EQ(why, "");
    ASSERT_TRUE(opened) << error;
    screencast::Image monitor;
    ASSERT_TRUE(cast.captureMonitor(monitor, error)) << error;
    screencast::StreamInfo info;
    ASSERT_TRUE(cast.info(0, info));
    printf("Share clicked to the cast's start answered: %.0f ms; then to its first frame: %.0f ms\n",
           (answered - SharedAt) * 1000, info.firstFrameSeconds * 1000);
    EXPECT_EQ(monitor.width, 1280);
    EXPECT_EQ(monitor.height, 720);
    const shellwindows::Rect& f = window.frame;
    int x = f.x + 10 - monitor.x, y = f.y + f.height - 15 - monitor.y;
    const uint8_t* p = monitor.pixels.data() + (size_t(y) * monitor.width + x) * 4;  // blue, green, red
    EXPECT_TRUE(p[2] > 200 && p[1] < 60 && p[0] < 60) << int(p[2]) << "," << int(p[1]) << "," << int(p[0]);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    cast.close();
}

// Serving asks for the input session (portal 1.16 keeps no remote-desktop consent) and captures
// from the kept screen cast without a dialog: a click and a key reach the fixture, a capture
// shows the fixture and none of a window covering it, and text the layout lacks is refused (the
// portal has no clipboard for remote desktop).
TEST_F(GnomePortal, ServingClicksAndCapturesOnlyTheFixture)
{
    ASSERT_NO_FATAL_FAILURE(keepConsent());
    // Too wide to be placed beside the fixture and too tall for the space above or below it, the
    // shell puts it at the top left, over the fixture's upper part.
    pid_t cover = launchFixture(
        d, "cover", {"--class", "krelvo-cover", "--title", "Cover", "--geometry", "0,0,650,200", "--swatch", "blue"});
    ASSERT_NE(cover, 0) << d.error;
    shellwindows::Window c = settledWindowOf(d, cover);
    ASSERT_NE(c.id, 0u);
    const shellwindows::Rect f = fixtureWindowOn(d).frame;
    ASSERT_TRUE(c.frame.x < f.x + f.width - 40 && c.frame.x + c.frame.width > f.x + 40 &&
                c.frame.y < f.y + f.height - 40 && c.frame.y + c.frame.height > f.y + 40 &&
                c.buffer.y + c.buffer.height < f.y + f.height - 70)
        << "the cover (" << c.frame.x << "," << c.frame.y << " " << c.frame.width << "x" << c.frame.height
        << ") does not cover the fixture's upper part (" << f.x << "," << f.y << " " << f.width << "x" << f.height
        << ")";
    const int coveredLeft = std::max(c.frame.x, f.x), coveredRight = std::min(c.frame.x + c.frame.width, f.x + f.width),
              coveredTop = std::max(c.frame.y, f.y),
              coveredBottom = std::min(c.frame.y + c.frame.height, f.y + f.height);

    ServedProgram served(d);
    double toReady = serveAllowed(served);
    printf("serving start, the input dialog answered: %.0f ms\n", toReady * 1000);
    ASSERT_FALSE(served.ready.is_null());

    double asked = now();
    json shot = served.ask({{"cmd", "capture"}});
    printf("first capture (screen cast restored from the token): %.0f ms\n", (now() - asked) * 1000);
    ASSERT_EQ(shot["ok"], true) << shot.dump().substr(0, 300);
    EXPECT_EQ(dialogWindow().id, 0u) << "the screen cast asked again";
    std::optional<Picture> picture = decodeJpeg(fromBase64(shot["data"].get<std::string>()));
    ASSERT_TRUE(picture);
    auto dark = [&](int x, int y) {
        const unsigned char* p = picture->at(x, y);
        return p[0] + p[1] + p[2] < 40;
    };
    const int swatchY = f.y + f.height - 15;
    const unsigned char* swatch = picture->at(f.x + 10, swatchY);
    EXPECT_TRUE(swatch[0] > 200 && swatch[1] < 60 && swatch[2] < 60) << "the fixture's red swatch is not shown";
    EXPECT_FALSE(dark(f.x + 10, f.y + f.height - 60)) << "the fixture's own pixels are missing";
    for (auto [x, y] : {std::pair{coveredLeft + 5, coveredTop + 5},
                        {coveredRight - 5, coveredBottom - 5},
                        {(coveredLeft + coveredRight) / 2, (coveredTop + coveredBottom) / 2}})
        EXPECT_TRUE(dark(x, y)) << "the covering window shows at " << x << "," << y;
    EXPECT_TRUE(dark(2, 2) && dark(f.x - 20, f.y + 20)) << "outside the fixture is not black";

    // In front of the cover now, the fixture takes a click on its swatch and a key.
    EXPECT_EQ(served.ask({{"cmd", "activate"}})["ok"], true);
    auto presses = [&] {
        size_t n = 0;
        for (const std::string& line : readLines(d.fixtureLog))
            n += line.rfind("press 1", 0) == 0;
        return n;
    };
    size_t before = presses();
    double clicked = now();
    served.send({{"id", 99}, {"cmd", "click"}, {"x", f.x + 10}, {"y", swatchY}});
    while (presses() == before && now() < clicked + 10)
        usleep(500);
    double pressed = now();
    EXPECT_EQ(served.next(), json({{"id", 99}, {"ok", true}}));
    printf("click through the portal: request to the fixture's press %.1f ms, to the answer %.1f ms\n",
           (pressed - clicked) * 1000, (now() - clicked) * 1000);
    EXPECT_NE(waitForLine(d.fixtureLog, "release 1", 10), "");
    EXPECT_EQ(served.ask({{"cmd", "key"}, {"code", 36}}), json({{"ok", true}}));
    EXPECT_NE(waitForLine(d.fixtureLog, "key Return", 10), "");
    json refused = served.ask({{"cmd", "type"}, {"text", "ж"}});
    EXPECT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(refused["error"], "bad_text") << refused;
    EXPECT_EQ(served.end(), 0);
    stopChild(d, cover);
}

// A refusal is missing permission, never a start: the input dialog cancelled, or shared without
// remote interaction, is "permission_accessibility"; with no screen-cast consent kept, serving
// asks for nothing and answers "permission_screen".
TEST_F(GnomePortal, ARefusedConsentRefusesServing)
{
    ASSERT_NO_FATAL_FAILURE(keepConsent());
    const std::vector<std::string> serve = {Program, "--serve", FixtureId, "--deadline-ms", "60000"};
    for (Answer how : {Answer::Cancel, Answer::ShareWithoutInteraction}) {
        SCOPED_TRACE(how == Answer::Cancel ? "cancelled" : "without remote interaction");
        std::string why;
        DesktopRun run = runAnswering(serve, how, why);
        EXPECT_EQ(why, "");
        EXPECT_EQ(json::parse(run.out, nullptr, false),
                  json({{"event", "error"}, {"error", "permission_accessibility"}}))
            << run.out;
        EXPECT_EQ(run.status, 1);
    }
    std::string kept;
    std::ifstream(tokenFile()) >> kept;
    std::filesystem::remove(tokenFile());
    DesktopRun run = runToEnd(d, "no-consent", serve, {}, 20);
    EXPECT_EQ(json::parse(run.out, nullptr, false), json({{"event", "error"}, {"error", "permission_screen"}}))
        << run.out;
    EXPECT_EQ(dialogWindow().id, 0u) << "serving asked";
    std::ofstream(tokenFile()) << kept << "\n";  // the portal still knows it
}

// Ended mid-drag every way it can end, the program lets go of the button it holds through the
// portal's session, and the next run is asked again.
TEST_F(GnomePortal, EveryEndingMidDragLetsGoOfTheButton)
{
    ASSERT_NO_FATAL_FAILURE(keepConsent());
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const shellwindows::Rect f = fixtureWindowOn(d).frame;
    expectEveryEndingLetsGoOfTheButton(d, f.x + 10, f.y + f.height - 15, [&](ServedUnderShell& served) {
        pid_t helper = 0;
        std::string why = "not answered";
        whileAnswering([&] { helper = served.start(Program, FixtureId); }, Answer::Share, why);
        EXPECT_EQ(why, "");
        return helper;
    });
}
