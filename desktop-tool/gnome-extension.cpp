// Installing and enabling our GNOME Shell extension; see gnome-extension.h. The extension's two
// forms ship in share/krelvo-ulmora/gnome-shell-extension/ beside this program's bin folder (the
// package's /usr/share, or the build tree's share/).
#include "gnome-extension.h"

#include "shell-windows.h"

#include <gio/gio.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Copies the extension's files into the user's data folder, turns its uuid on or off in GNOME
// Shell's settings, and reads back the result together with what the session bus answers.
// Installing picks a form by the shell's version, copies it and only then enables the uuid;
// uninstalling disables first and deletes afterwards. Both append finished steps to done and put
// the reason for stopping in problem, so done can hold entries even when the result is false.
// Nothing is cached between calls: settings, folder and bus are read afresh.
static const char* const ShellSchema = "org.gnome.shell";

static std::string formsFolder()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    // readlink adds no terminating zero, so the string is built from the count n. Going up from
    // the program file and then from its folder turns /usr/bin/x into /usr, below which share/ is
    // looked up.
    fs::path bin = fs::path(std::string(self, size_t(n))).parent_path();
    return (bin.parent_path() / "share/krelvo-ulmora/gnome-shell-extension").string();
}

static std::string userFolder()
{
    return std::string(g_get_user_data_dir()) + "/gnome-shell/extensions/" + shellwindows::ExtensionUuid;
}

// The installed GNOME Shell's major version ("GNOME Shell 43.9"); 0 when it cannot be run.
static int shellMajorVersion()
{
    const char* argv[] = {"gnome-shell", "--version", nullptr};
    char* out = nullptr;
    int status = 0;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr,
                      &status, nullptr))
        return 0;
    int major = 0;
    // %d stops at the dot, so "GNOME Shell 43.9" gives 43. The number counts only if the command
    // also exited with success.
    bool read = out && sscanf(out, "GNOME Shell %d", &major) == 1 && g_spawn_check_wait_status(status, nullptr);
    g_free(out);
    return read ? major : 0;
}

// GNOME Shell's settings, or null when its schema is not installed (GSettings would abort).
static GSettings* shellSettings()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, ShellSchema, true) : nullptr;
    if (!schema)
        return nullptr;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    // The settings object holds its own reference to the schema, so the one from the lookup is
    // given back here.
    g_settings_schema_unref(schema);
    return settings;
}

static std::vector<std::string> listSetting(GSettings* s, const char* key)
{
    std::vector<std::string> list;
    gchar** values = g_settings_get_strv(s, key);
    for (gchar** v = values; v && *v; v++)
        list.push_back(*v);
    g_strfreev(values);
    return list;
}

// False when the key cannot be written, which setEnabled turns into its message about a locked
// list.
static bool writeList(GSettings* s, const char* key, const std::vector<std::string>& list)
{
    // These pointers borrow the strings in list, which must stay unchanged until the call below
    // returns. GSettings finds the end of the array by the closing null.
    std::vector<const gchar*> values;
    for (auto& v : list)
        values.push_back(v.c_str());
    values.push_back(nullptr);
    return g_settings_set_strv(s, key, values.data());
}

static bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Adds (or removes) our uuid in enabled-extensions and removes it from disabled-extensions, which
// would win; every other entry stays as it was. Written through to the settings store before
// returning.
static bool setEnabled(bool enable, std::vector<std::string>& done, std::string& problem)
{
    GSettings* s = shellSettings();
    if (!s)
        return problem = "GNOME Shell's settings (schema org.gnome.shell) are not installed", false;
    std::string uuid = shellwindows::ExtensionUuid;
    std::vector<std::string> enabled = listSetting(s, "enabled-extensions"),
                             disabled = listSetting(s, "disabled-extensions");
    bool ok = true;
    // A list that already has the wanted state is not written. ok then stays true, so enabling
    // twice succeeds and reports the step both times.
    if (enable && !contains(enabled, uuid)) {
        enabled.push_back(uuid);
        ok = writeList(s, "enabled-extensions", enabled);
    } else if (!enable && contains(enabled, uuid)) {
        std::erase(enabled, uuid);
        ok = writeList(s, "enabled-extensions", enabled);
    }
    // Disabling leaves this second list alone, and enabling reaches it only once the first write
    // was accepted.
    if (ok && enable && contains(disabled, uuid)) {
        std::erase(disabled, uuid);
        ok = writeList(s, "disabled-extensions", disabled);
    }
    // GSettings may hand writes over in the background; without this wait a short-lived program
    // could exit before they are stored.
    g_settings_sync();
    g_object_unref(s);
    if (!ok)
        return problem = "GNOME Shell's list of enabled extensions cannot be changed (locked by the administrator?)",
               false;
    done.push_back(enable ? "enabled in GNOME Shell's settings (org.gnome.shell enabled-extensions)"
                          : "disabled in GNOME Shell's settings (org.gnome.shell enabled-extensions)");
    return true;
}

// Written beside the target and renamed over it, so a shell reading the folder never sees half a
// file. A symbolic link in place of the folder is refused: it would send our files elsewhere.
static bool copyForm(const std::string& from, const std::string& to, std::string& problem)
{
    std::error_code e;
    struct stat st;
    // lstat looks at the link itself. With stat, a link to a folder would count as a folder and
    // pass.
    if (lstat(to.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return problem = to + " is there but is not a folder", false;
    fs::create_directories(to, e);
    if (e)
        return problem = "cannot make " + to + ": " + e.message(), false;
    for (const auto& entry : fs::directory_iterator(from, e)) {
        // metadata.json is first written as .metadata.json.new in the same folder, because rename
        // replaces a file in one step only within one file system.
        std::string name = entry.path().filename().string(), temporary = to + "/." + name + ".new";
        std::ifstream in(entry.path(), std::ios::binary);
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        // Closing flushes the last buffered bytes, so a full disk shows up in out before the
        // rename instead of after it.
        out.close();
        if (!in || !out || rename(temporary.c_str(), (to + "/" + name).c_str()) != 0) {
            // Only the temporary file is taken away; files renamed in earlier rounds stay in
            // place.
            unlink(temporary.c_str());
            return problem = "cannot write " + to + "/" + name, false;
        }
    }
    // If from cannot be opened the iterator starts at its end, so the loop is skipped and e is the
    // only sign of it.
    if (e)
        return problem = "cannot read " + from + ": " + e.message(), false;
    return true;
}

bool installShellExtension(std::vector<std::string>& done, std::string& problem)
{
    int major = shellMajorVersion();
    if (major == 0)
        return problem = "GNOME Shell is not installed (gnome-shell --version did not answer)", false;
    // Version 44 still takes the gnome43 form, 45 is the first to take gnome45.
    std::string form = formsFolder() + (major >= 45 ? "/gnome45/" : "/gnome43/") + shellwindows::ExtensionUuid;
    if (!fs::exists(form + "/metadata.json"))
        return problem = "the extension's files are missing from " + form, false;
    std::string to = userFolder();
    if (!copyForm(form, to, problem))
        return false;
    // Noted before enabling, so the caller can still report the copy if the settings then refuse
    // the change.
    done.push_back("installed for GNOME Shell " + std::to_string(major) + " in " + to);
    return setEnabled(true, done, problem);
}

bool uninstallShellExtension(std::vector<std::string>& done, std::string& problem)
{
    // Disabling comes first: if the settings cannot be changed, the folder is left as it was.
    if (!setEnabled(false, done, problem))
        return false;
    std::string folder = userFolder();
    std::error_code e;
    // A link standing in for the folder is removed by itself, leaving what it points to. A folder
    // that is not there adds no line to done and is no failure.
    if (fs::is_symlink(folder, e) ? fs::remove(folder, e) : fs::remove_all(folder, e) > 0)
        done.push_back("removed " + folder);
    if (e)
        return problem = "cannot remove " + folder + ": " + e.message(), false;
    return true;
}

static bool shellAnswers(GDBusConnection* bus)
{
    // The question goes to the bus daemon, not to the shell, so a busy shell does not delay it.
    // The wait ends after 2000 ms, and a failed call counts as no shell.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.gnome.Shell"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = false;
    if (reply)
        g_variant_get(reply, "(b)", &owned);
    if (reply)
        g_variant_unref(reply);
    return owned;
}

// Each part is filled in on its own: without the schema or a session bus, the fields that depend
// on it keep their defaults and the rest is still read.
ExtensionState readExtensionState()
{
    ExtensionState state;
    state.folder = userFolder();
    state.installed = fs::exists(state.folder + "/metadata.json") && fs::exists(state.folder + "/extension.js");
    if (GSettings* s = shellSettings()) {
        std::string uuid = shellwindows::ExtensionUuid;
        state.settingsKnown = true;
        state.enabled = contains(listSetting(s, "enabled-extensions"), uuid) &&
                        !contains(listSetting(s, "disabled-extensions"), uuid);
        state.userExtensionsOff = g_settings_get_boolean(s, "disable-user-extensions");
        g_object_unref(s);
    }
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        state.shellAnswers = shellAnswers(bus);
        state.serviceVersion = shellwindows::version(bus);
        g_object_unref(bus);
    }
    return state;
}
