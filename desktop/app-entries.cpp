// Describing a running application from its identity and its .desktop file; see app-entries.h.
#include "app-entries.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace apps {

struct MainCategory {
    const char* freedesktop;
    const char* appCategory;
};

// The .desktop main categories, mapped to the nearest application category; the rest stay raw.
static const MainCategory Categories[] = {
    {"AudioVideo", "public.app-category.entertainment"},
    {"Audio", "public.app-category.music"},
    {"Video", "public.app-category.video"},
    {"Development", "public.app-category.developer-tools"},
    {"Education", "public.app-category.education"},
    {"Game", "public.app-category.games"},
    {"Graphics", "public.app-category.graphics-design"},
    {"Office", "public.app-category.productivity"},
    {"Utility", "public.app-category.utilities"},
    {"System", "public.app-category.utilities"},
    {"Settings", "public.app-category.utilities"},
    {"Network", "Network"},
    {"Science", "Science"},
};

static std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

identity::Facts processFacts(pid_t pid)
{
    identity::Facts facts;
    facts.pid = pid;
    if (pid > 0) {
        std::string proc = "/proc/" + std::to_string(pid);
        facts.cgroups = readFile(proc + "/cgroup");
        facts.environment = readFile(proc + "/environ");
    }
    return facts;
}

std::string desktopFileForClass(const std::string& windowClass)
{
    std::string found;
    GList* all = g_app_info_get_all();
    for (GList* l = all; l && found.empty(); l = l->next) {
        GDesktopAppInfo* d = G_IS_DESKTOP_APP_INFO(l->data) ? G_DESKTOP_APP_INFO(l->data) : nullptr;
        const char* cls = d ? g_desktop_app_info_get_startup_wm_class(d) : nullptr;
        const char* path = d ? g_desktop_app_info_get_filename(d) : nullptr;
        if (cls && path && windowClass == cls)
            found = path;
    }
    g_list_free_full(all, g_object_unref);
    return found;
}

static GDesktopAppInfo* desktopEntryFor(const identity::Identity& who)
{
    if (!who.desktopFile.empty())
        if (GDesktopAppInfo* d = g_desktop_app_info_new_from_filename(who.desktopFile.c_str()))
            return d;
    std::string lower = who.id;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    for (const std::string& id : {who.id, lower})
        if (!id.empty())
            if (GDesktopAppInfo* d = g_desktop_app_info_new((id + ".desktop").c_str()))
                return d;
    return nullptr;
}

static std::optional<std::string> categoryOf(GDesktopAppInfo* d)
{
    const char* list = g_desktop_app_info_get_categories(d);
    if (!list)
        return std::nullopt;
    std::string categories = std::string(";") + list;
    for (const MainCategory& m : Categories)
        if (categories.find(std::string(";") + m.freedesktop + ";") != std::string::npos)
            return m.appCategory;
    return std::nullopt;
}

static std::string processName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

AppEntry describe(const identity::Facts& facts, bool regular)
{
    identity::Identity who = identity::resolve(facts, desktopFileForClass);
    AppEntry app;
    app.pid = facts.pid;
    app.bundleId = who.id;
    app.regular = regular;
    if (GDesktopAppInfo* d = desktopEntryFor(who)) {
        app.name = g_app_info_get_name(G_APP_INFO(d));
        if (const char* path = g_desktop_app_info_get_filename(d))
            app.bundlePath = path;
        app.category = categoryOf(d);
        g_object_unref(d);
    }
    if (!app.name && !facts.windowClass.empty())
        app.name = facts.windowClass;
    if (!app.name)
        if (std::string comm = processName(facts.pid); !comm.empty())
            app.name = comm;
    return app;
}

}  // namespace apps
