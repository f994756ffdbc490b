// The GNOME Wayland backend's pure rules, without a bus: which origin each toolkit's
// window-relative coordinates count from, which of the extension's windows an AT-SPI top-level
// is, the translation both ways, when the idle time says someone else moved, which errors send
// input and capture to the desktop portal, and the file the portal's restore token is kept in.
#include <gtest/gtest.h>

#include "accessible-places.h"
#include "person-input.h"
#include "portal-bus.h"
#include "restore-token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using accessibleplaces::Origin;

TEST(AccessiblePlaces, EachToolkitCountsFromItsOwnOrigin)
{
    struct Case {
        const char* name;
        const char* version;
        bool xwayland;
        std::optional<Origin> origin;
        bool byExtents;  // the toolkit's own hit test passed over
    } cases[] = {
        {"gtk", "3.24.38", false, Origin::Buffer, false},  // GTK 3 names itself in lower case
        {"GTK", "4.8.3", false, Origin::Frame, true},
        {"Qt", "5.15.8", false, Origin::Frame, false},
        {"Chromium", "156.0.7000.0", false, Origin::Frame, false},
        {"gtk", "3.24.38", true, Origin::Global, false},  // an Xwayland client answers global points
        {"GTK", "4.8.3", true, Origin::Global, false},
        {"Gecko", "128.0", true, Origin::Global, false},
        {"Qt", "6.4.2", false, std::nullopt, false},  // never measured: an error, not a guess
        {"Gecko", "128.0", false, std::nullopt, false},
        {"", "", false, std::nullopt, false},
        {"gtk", "", false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.name) + " " + c.version + (c.xwayland ? " xwayland" : "");
        EXPECT_EQ(accessibleplaces::originOf(c.name, c.version, c.xwayland), c.origin) << what;
        EXPECT_EQ(accessibleplaces::hitTestByExtents(c.name, c.version, c.xwayland), c.byExtents) << what;
    }
}

TEST(AccessiblePlaces, TranslatesFromTheChosenOriginBothWays)
{
    shellwindows::Window w;
    w.frame = {159, 128, 480, 397};
    w.buffer = {133, 105, 532, 449};
    // GTK 3's "Press me" as measured: 26,166 in its window, which counts from the buffer.
    accessibleplaces::Point buffer = accessibleplaces::originPoint(w, Origin::Buffer);
    atspi::Box global = accessibleplaces::toGlobal({26, 166, 102, 34}, buffer);
    EXPECT_EQ((std::tuple{global.x, global.y, global.w, global.h}), (std::tuple{159, 271, 102, 34}));
    accessibleplaces::Point frame = accessibleplaces::originPoint(w, Origin::Frame);
    EXPECT_EQ((std::pair{frame.x, frame.y}), (std::pair{159, 128}));
    accessibleplaces::Point none = accessibleplaces::originPoint(w, Origin::Global);
    EXPECT_EQ((std::pair{none.x, none.y}), (std::pair{0, 0}));
    for (Origin o : {Origin::Buffer, Origin::Frame, Origin::Global}) {
        accessibleplaces::Point origin = accessibleplaces::originPoint(w, o);
        atspi::Box b = accessibleplaces::toGlobal({10, 20, 5, 5}, origin);
        accessibleplaces::Point back = accessibleplaces::toWindow(b.x, b.y, origin);
        EXPECT_EQ((std::pair{back.x, back.y}), (std::pair{10, 20}));
    }
}

static shellwindows::Window window(uint64_t id, pid_t pid, const char* title, shellwindows::Rect frame,
                                   shellwindows::Rect buffer, bool shown = true, bool xwayland = false)
{
    shellwindows::Window w;
    w.xwayland = xwayland;
    w.id = id;
    w.pid = pid;
    w.title = title;
    w.frame = frame;
    w.buffer = buffer;
    w.shown = shown;
    return w;
}

TEST(AccessiblePlaces, MatchesATopLevelByPidThenTitleThenSize)
{
    std::vector<shellwindows::Window> windows = {
        window(1, 100, "Editor", {0, 0, 400, 300}, {-20, -20, 440, 340}),
        window(2, 200, "Mail", {10, 10, 600, 400}, {-10, -10, 640, 440}),
        window(3, 200, "Mail — draft", {20, 20, 300, 200}, {0, 0, 340, 240}),
        window(4, 300, "Same", {0, 0, 300, 200}, {-20, -20, 340, 240}),
        window(5, 300, "Same", {50, 50, 500, 400}, {30, 30, 540, 440}),
        window(6, 400, "Twin", {0, 0, 300, 200}, {0, 0, 300, 200}),
        window(7, 400, "Twin", {9, 9, 300, 200}, {9, 9, 300, 200}),
        window(8, 500, "Hidden", {0, 0, 300, 200}, {0, 0, 300, 200}, false),
        window(9, 500, "Shown", {0, 0, 300, 200}, {0, 0, 300, 200}),
        window(10, 600, "X", {0, 0, 480, 397}, {-10, -8, 500, 415}, true, true),
        window(11, 600, "X", {9, 9, 500, 415}, {-1, 1, 520, 433}, true, true),
    };
    struct Case {
        accessibleplaces::TopLevel topLevel;
        Origin origin;
        std::optional<uint64_t> id;
        const char* error;
    } cases[] = {
        {{100, "Editor (modified)", 440, 340}, Origin::Buffer, 1, ""},  // a lone window whatever its title says now
        {{200, "Mail", 640, 440}, Origin::Buffer, 2, ""},
        {{200, "Mail — draft", 300, 200}, Origin::Frame, 3, ""},
        {{300, "Same", 540, 440}, Origin::Buffer, 5, ""},  // one title, told apart by the buffer's size
        {{300, "Same", 300, 200}, Origin::Frame, 4, ""},   // ... or the frame's
        {{300, "Same", 301, 201}, Origin::Frame, 4, ""},   // within rounding
        {{300, "Same", 999, 999}, Origin::Frame, std::nullopt, "no_window"},
        {{400, "Twin", 300, 200}, Origin::Frame, std::nullopt, "ambiguous_window"},
        {{200, "Calendar", 600, 400}, Origin::Frame, std::nullopt, "no_window"},
        {{999, "Editor", 440, 340}, Origin::Buffer, std::nullopt, "no_window"},
        {{500, "Hidden", 300, 200}, Origin::Frame, 9, ""},  // the shown one is the only candidate
        {{0, "Editor", 440, 340}, Origin::Buffer, std::nullopt, "no_window"},
        // Through Xwayland GTK 3's top-level is its frame, whatever it counts from on Wayland.
        {{600, "X", 480, 397}, Origin::Buffer, 10, ""},
        {{600, "X", 500, 415}, Origin::Buffer, 11, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<size_t> at = accessibleplaces::matchWindow(windows, c.topLevel, c.origin, error);
        std::optional<uint64_t> id = at ? std::optional<uint64_t>(windows[*at].id) : std::nullopt;
        EXPECT_EQ(id, c.id) << c.topLevel.pid << " " << c.topLevel.title;
        EXPECT_EQ(error, c.error) << c.topLevel.pid << " " << c.topLevel.title;
    }
}

TEST(PersonInput, SomeoneElseMovedOnlyWhenIdleIsClearlyShorterThanOurLastPost)
{
    struct Case {
        double idle, sinceOurPost;
        bool othersMoved;
    } cases[] = {
        {0.981, 0.981, false},                         // our own post is the last input
        {0.979, 0.981, false},                         // the compositor's clock and ours a little apart
        {0.935, 0.981, false},                         // within the margin: the blind spot
        {0.415, 0.981, true},                          // someone moved 0.4 s after our post (as measured)
        {0.000, 0.051, true},  {0.000, 0.049, false},  // right after our post nobody can be seen
    };
    for (const Case& c : cases)
        EXPECT_EQ(personinput::othersMoved(c.idle, c.sinceOurPost), c.othersMoved) << c.idle << " " << c.sinceOurPost;
}

// Only a refusal, or an interface that is not there, sends the helper to the portal; a slow or
// broken compositor is an error of its own. The texts are GDBus's, as our calls pass them on.
TEST(PortalChoice, OnlyARefusalOrAMissingServiceTakesThePortal)
{
    struct Case {
        const char* error;
        bool refused;
    } cases[] = {
        {"CreateSession: GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: Permission denied", true},
        {"CreateSession: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name is not activatable", true},
        {"CreateSession: GDBus.Error:org.freedesktop.DBus.Error.NameHasNoOwner: Name has no owner", true},
        {"CreateSession: GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: No such method", true},
        {"CreateSession: GDBus.Error:org.freedesktop.DBus.Error.UnknownInterface: No such interface", true},
        {"CreateSession: GDBus.Error:org.freedesktop.DBus.Error.Failed: Session creation not allowed", true},
        {"CreateSession: Timeout was reached", false},
        {"CreateSession: GDBus.Error:org.freedesktop.DBus.Error.Failed: Failed to create virtual devices", false},
        {"the screen-cast stream did not start", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(portalbus::refusedByCompositor(c.error), c.refused) << c.error;
}

// The token is kept whole in a private file and read back; a file holding anything else reads as
// no token; an empty token removes the file; without a state folder nothing is written.
TEST(RestoreToken, KeptPrivatelyAndReadBackOnlyWhenItIsOne)
{
    char folder[] = "/tmp/krelvo-token-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    setenv("XDG_STATE_HOME", folder, 1);
    std::string file = restoretoken::path(), error;
    EXPECT_EQ(file, std::string(folder) + "/krelvo-ulmora/screen-cast-token");
    ASSERT_TRUE(restoretoken::write(file, "c7007b4c-d8a7-4a17-b50f-648f83ec3a5b", error)) << error;
    EXPECT_EQ(restoretoken::read(file), "c7007b4c-d8a7-4a17-b50f-648f83ec3a5b");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((std::string(folder) + "/krelvo-ulmora").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(access((file + ".new").c_str(), F_OK), 0) << "the temporary file stayed";
    for (const char* other : {"two words\n", "", "tok\xc3\xa9n\n"}) {
        std::ofstream(file, std::ios::trunc) << other;
        EXPECT_EQ(restoretoken::read(file), "") << other;
    }
    ASSERT_TRUE(restoretoken::write(file, "", error)) << error;
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    EXPECT_FALSE(restoretoken::write("", "token", error));
    unsetenv("XDG_STATE_HOME");
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    EXPECT_EQ(restoretoken::path(), home.empty() ? "" : home + "/.local/state/krelvo-ulmora/screen-cast-token");
    rmdir((std::string(folder) + "/krelvo-ulmora").c_str());
    rmdir(folder);
}
