// How an application is named from what is known of its window and process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app-identity.h"

using identity::Facts;

// A cgroup line of a Flatpak scope. The tests expect the id between "app-flatpak-" and the last
// hyphen, so this one yields org.example.Notes and the trailing 4711 is dropped.
static const std::string Sandbox =
    "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.example.Notes-4711.scope\n";
// A plain login session's scope, from which no sandbox id can be read, so the rows using it fall
// through to the launcher variables or the window class.
static const std::string Terminal = "0::/user.slice/user-1000.slice/session-2.scope\n";

// Builds a process environment block, with a NUL after each entry including the last. The NUL is
// appended as a char; as the literal "\0" it would count as an empty C string and add nothing.
static std::string environment(const std::vector<std::string>& entries)
{
    std::string block;
    for (const std::string& e : entries)
        block += e + '\0';
    return block;
}

TEST(AppIdentity, EachSourceInItsOrder)
{
    // The launcher's file counts only where the facts carry pid 42, the one recorded here. The
    // rows with pid 77 stand for a child that inherited the variables.
    const std::string launched =
        environment({"HOME=/home/p", "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Menu.desktop",
                     "GIO_LAUNCHED_DESKTOP_FILE_PID=42"});
    // The id and the desktop file are expected separately, since they can come from different
    // sources: the first row takes its id from GTK and its file from the launcher.
    struct Row {
        const char* name;
        Facts facts;
        std::string classFile;  // what the desktop files say of the class
        std::string id, desktopFile;
    } rows[] = {
        {"the GTK id first",
         {"org.example.Gtk", Sandbox, launched, 42, "Gtk"},
         "",
         "org.example.Gtk",
         "/usr/share/applications/org.example.Menu.desktop"},
        {"then the sandbox", {"", Sandbox, "", 42, "Notes"}, "", "org.example.Notes", ""},
        {"then the launcher's file, for this very process",
         {"", Terminal, launched, 42, "Menu"},
         "/usr/share/applications/other.desktop",
         "org.example.Menu",
         "/usr/share/applications/org.example.Menu.desktop"},
        {"inherited launcher variables name another process",
         {"", Terminal, launched, 77, "Display"},
         "",
         "Display",
         ""},
        {"inherited, and a desktop file claims the class",
         {"", Terminal, launched, 77, "Display"},
         "/usr/share/applications/display-im6.desktop",
         "display-im6",
         "/usr/share/applications/display-im6.desktop"},
        {"a launcher file without its pid",
         {"", Terminal, environment({"GIO_LAUNCHED_DESKTOP_FILE=/a/b.desktop"}), 42, "B"},
         "",
         "B",
         ""},
        {"nothing but the class", {"", "", "", 0, "Xterm"}, "", "Xterm", ""},
        {"nothing at all", {"", "", "", 0, ""}, "", "", ""},
    };
    for (const Row& r : rows) {
        int asked = 0;
        // The callback stands in for the search of desktop files by window class. An empty answer
        // leaves the class itself as the id, as in the Xterm row.
        identity::Identity who = identity::resolve(r.facts, [&](const std::string& cls) {
            asked++;
            EXPECT_EQ(cls, r.facts.windowClass) << r.name;
            return r.classFile;
        });
        EXPECT_EQ(who.id, r.id) << r.name;
        EXPECT_EQ(who.desktopFile, r.desktopFile) << r.name;
        // Worked out from the row's own facts, so a new row needs no expected count of its own.
        bool named = !r.facts.gtkApplicationId.empty() || !identity::flatpakAppId(r.facts.cgroups).empty() ||
                     !identity::launchedDesktopFile(r.facts.environment, r.facts.pid).empty();
        // The condition groups as (named or no class) ? 0 : 1. The Display rows expect one call,
        // the row with nothing at all expects none.
        EXPECT_EQ(asked, named || r.facts.windowClass.empty() ? 0 : 1)
            << r.name << ": the costly reading only when needed";
    }
}

TEST(AppIdentity, DesktopIdsAndLauncherVariables)
{
    EXPECT_EQ(identity::desktopIdOf("/usr/share/applications/org.example.App.desktop"), "org.example.App");
    EXPECT_EQ(identity::desktopIdOf("plain.desktop"), "plain");
    // A name that is nothing but the suffix is kept whole instead of becoming an empty id.
    EXPECT_EQ(identity::desktopIdOf("/x/.desktop"), ".desktop");
    EXPECT_EQ(identity::launchedDesktopFile(
                  environment({"GIO_LAUNCHED_DESKTOP_FILE_PID=5", "GIO_LAUNCHED_DESKTOP_FILE=/f.desktop"}), 5),
              "/f.desktop")
        << "in either order";
    EXPECT_EQ(identity::launchedDesktopFile(
                  environment({"GIO_LAUNCHED_DESKTOP_FILE_PID=50", "GIO_LAUNCHED_DESKTOP_FILE=/f.desktop"}), 5),
              "")
        << "a pid that only starts alike";
    // The explicit length keeps the text beyond the embedded NUL: 36 characters, the NUL and 31
    // more make 68. It must change along with the literal.
    EXPECT_EQ(identity::launchedDesktopFile(
                  std::string("GIO_LAUNCHED_DESKTOP_FILE=/f.desktop\0GIO_LAUNCHED_DESKTOP_FILE_PID=5", 68), 5),
              "/f.desktop")
        << "no NUL after the last entry";
    EXPECT_EQ(identity::launchedDesktopFile("", 5), "");
}

// Hyphens inside an id survive because only the last one parts it from the number: Two-Parts-7
// gives Two-Parts. A tail that is not a number, such as abc, gives no id at all.
TEST(FlatpakAppId, ComesFromTheSandboxScopeOnly)
{
    struct Case {
        const char* cgroups;
        const char* id;
    } cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.gnome.Calculator-81723.scope\n",
         "org.gnome.Calculator"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-com.example.Two-Parts-7.scope\n",
         "com.example.Two-Parts"},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", ""},
        {"0::/app.slice/app-gnome-org.gnome.Terminal-4411.scope\n", ""},
        {"0::/app.slice/app-flatpak-org.example.Broken-abc.scope\n", ""},
        {"0::/app.slice/app-flatpak-.scope\n", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(identity::flatpakAppId(c.cgroups), c.id) << c.cgroups;
}
