// Requests and sessions of the desktop portal; see portal-bus.h.
#include "portal-bus.h"
#include "mutter-bus.h"

#include <unistd.h>

#include <atomic>

namespace portalbus {

const char* const RemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
const char* const ScreenCastInterface = "org.freedesktop.portal.ScreenCast";
static const char* const PortalName = "org.freedesktop.portal.Desktop";
static const char* const PortalPath = "/org/freedesktop/portal/desktop";

// A call on the portal's service, which the bus starts when it is not running yet. The reply, null
// with error set.
static GVariant* callPortal(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                            GVariant* args, const char* replyType, std::string& error)
{
    GVariant* reply = nullptr;
    mutterbus::callService(bus, PortalName, path, interface, method, args, replyType, replyType ? &reply : nullptr,
                           error, true);
    return reply;
}

uint32_t property(GDBusConnection* bus, const char* interface, const char* name)
{
    std::string ignored;
    GVariant* reply = callPortal(bus, PortalPath, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", interface, name), "(v)", ignored);
    if (!reply)
        return 0;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    uint32_t v = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    g_variant_unref(reply);
    return v;
}

uint32_t version(GDBusConnection* bus, const char* interface) { return property(bus, interface, "version"); }

// A token unique in this process: the request's path is made from it and our bus name.
static std::string newToken(const char* kind)
{
    static std::atomic<unsigned> counter;
    return std::string("krelvo_") + kind + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// The request object's path: our unique name without its colon, dots made underscores.
static std::string requestPath(GDBusConnection* bus, const std::string& token)
{
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':')
        sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string(PortalPath) + "/request/" + sender + "/" + token;
}

struct ResponseWait {
    bool answered = false;
    uint32_t code = 2;
    GVariant* results = nullptr;
};

static void onResponse(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
                       gpointer data)
{
    auto* wait = static_cast<ResponseWait*>(data);
    if (wait->answered || !g_variant_is_of_type(args, G_VARIANT_TYPE("(ua{sv})")))
        return;
    g_variant_get(args, "(u@a{sv})", &wait->code, &wait->results);
    wait->answered = true;
}

Answer request(GDBusConnection* bus, const char* interface, const char* method, const std::string& session,
               bool parentWindow, GVariantBuilder* options, double timeout, GVariant** results, std::string& error)
{
    std::string token = newToken("request");
    std::string path = requestPath(bus, token);
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GVariant* args = session.empty() ? g_variant_new("(a{sv})", options)
                     : parentWindow  ? g_variant_new("(osa{sv})", session.c_str(), "", options)
                                     : g_variant_new("(oa{sv})", session.c_str(), options);
    ResponseWait wait;
    GVariant* reply = nullptr;
    mutterbus::callAwaitingSignal(
        bus, PortalName, "org.freedesktop.portal.Request", "Response", path, onResponse, &wait,
        [&] { return (reply = callPortal(bus, PortalPath, interface, method, args, "(o)", error)) != nullptr; },
        [&] { return wait.answered; }, timeout);
    if (reply)
        g_variant_unref(reply);
    if (reply && !wait.answered) {
        std::string ignored;
        GVariant* closed =
            callPortal(bus, path.c_str(), "org.freedesktop.portal.Request", "Close", nullptr, nullptr, ignored);
        if (closed)
            g_variant_unref(closed);
        error = std::string(method) + ": no answer within " + std::to_string(int(timeout)) + " s";
        return Answer::Failed;
    }
    if (!reply)
        return Answer::Failed;
    if (wait.code == 0 && results)
        *results = wait.results;
    else if (wait.results)
        g_variant_unref(wait.results);
    if (wait.code == 1)
        error = std::string(method) + ": the person did not allow it";
    else if (wait.code != 0)
        error = std::string(method) + ": the portal could not do it";
    return wait.code == 0 ? Answer::Granted : wait.code == 1 ? Answer::Refused : Answer::Failed;
}

std::string createSession(GDBusConnection* bus, const char* interface, std::string& error)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(newToken("session").c_str()));
    GVariant* results = nullptr;
    if (request(bus, interface, "CreateSession", "", false, &options, StepTimeout, &results, error) != Answer::Granted)
        return "";
    const char* handle = nullptr;
    std::string session;
    if (g_variant_lookup(results, "session_handle", "&s", &handle) ||
        g_variant_lookup(results, "session_handle", "&o", &handle))
        session = handle;
    g_variant_unref(results);
    if (session.empty())
        error = "CreateSession: the portal named no session";
    return session;
}

std::vector<Stream> streamsOf(GVariant* results)
{
    std::vector<Stream> streams;
    GVariant* list = results ? g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")) : nullptr;
    if (!list)
        return streams;
    GVariantIter it;
    g_variant_iter_init(&it, list);
    uint32_t node = 0;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&it, "(u@a{sv})", &node, &properties)) {
        Stream s;
        s.node = node;
        g_variant_lookup(properties, "position", "(ii)", &s.x, &s.y);
        g_variant_lookup(properties, "size", "(ii)", &s.width, &s.height);
        streams.push_back(s);
        g_variant_unref(properties);
    }
    g_variant_unref(list);
    return streams;
}

void closeSession(GDBusConnection* bus, const std::string& session)
{
    if (!bus || session.empty())
        return;
    std::string ignored;
    GVariant* reply =
        callPortal(bus, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr, ignored);
    if (reply)
        g_variant_unref(reply);
}

int openPipeWireRemote(GDBusConnection* bus, const std::string& session, std::string& error)
{
    return mutterbus::callForFd(
        bus, PortalName, PortalPath, ScreenCastInterface, "OpenPipeWireRemote",
        g_variant_new("(o@a{sv})", session.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), error,
        true);
}

Answer selectMonitor(GDBusConnection* bus, const std::string& session, bool persist, const std::string& restoreToken,
                     std::string& error)
{
    GVariantBuilder sources;
    g_variant_builder_init(&sources, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&sources, "{sv}", "types", g_variant_new_uint32(MonitorSource));
    g_variant_builder_add(&sources, "{sv}", "multiple", g_variant_new_boolean(false));
    // The pointer left out of the frames, as on the compositor's own streams.
    if (property(bus, ScreenCastInterface, "AvailableCursorModes") & HiddenCursor)
        g_variant_builder_add(&sources, "{sv}", "cursor_mode", g_variant_new_uint32(HiddenCursor));
    if (persist)
        g_variant_builder_add(&sources, "{sv}", "persist_mode", g_variant_new_uint32(PersistUntilRevoked));
    if (!restoreToken.empty())
        g_variant_builder_add(&sources, "{sv}", "restore_token", g_variant_new_string(restoreToken.c_str()));
    return request(bus, ScreenCastInterface, "SelectSources", session, false, &sources, StepTimeout, nullptr, error);
}

Answer start(GDBusConnection* bus, const char* interface, const std::string& session, double timeout,
             GVariant** results, std::string& error)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    return request(bus, interface, "Start", session, true, &options, timeout, results, error);
}

bool notify(GDBusConnection* bus, const char* method, GVariant* args, std::string& error)
{
    return mutterbus::callService(bus, PortalName, PortalPath, RemoteDesktopInterface, method, args, nullptr, nullptr,
                                  error);
}

bool screenCastTokenKnown(GDBusConnection* bus, const std::string& token)
{
    if (!bus || token.empty())
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore", "Lookup", g_variant_new("(ss)", "screencast", token.c_str()),
        G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

bool refusedByCompositor(const std::string& error)
{
    for (const char* sign : {"AccessDenied", "ServiceUnknown", "NameHasNoOwner", "UnknownMethod", "UnknownInterface",
                             "UnknownObject", "not allowed"})
        if (error.find(sign) != std::string::npos)
            return true;
    return false;
}

}  // namespace portalbus
