// Calls into the extension's window service; see shell-windows.h.
#include "shell-windows.h"

namespace shellwindows {

// Makes one blocking D-Bus round trip per public call on the caller's connection and unpacks the
// reply into plain structs. Method calls go through one helper that turns a failure into an error
// string; property reads go through another that drops the reason, so their callers learn only
// that no value came. Nothing is kept between calls, so a window id from a listing may be gone by
// the time it is activated. GVariant replies are released before each public function returns, and
// results are copies.
const char* const ExtensionUuid = "krelvo-ulmora-windows@krelvo.org";
const char* const BusName = "org.krelvo.Ulmora.Windows";
const char* const ObjectPath = "/org/krelvo/Ulmora/Windows";
const char* const Interface = "org.krelvo.Ulmora.Windows";
const char* const NoSuchWindowError = "org.krelvo.Ulmora.Windows.Error.NoSuchWindow";

// The extension answers within a millisecond; a shell busy drawing may take far longer.
static const int CallTimeoutMs = 3000;

// Returns a reply the caller must unref, or null with error set. GDBus checks the reply against
// replyType and fails the call on a mismatch, so callers unpack without checking again. Floating
// args are consumed here.
static GVariant* call(GDBusConnection* bus, const char* method, GVariant* args, const char* replyType,
                      std::string& error)
{
    GError* e = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, BusName, ObjectPath, Interface, method, args, G_VARIANT_TYPE(replyType),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, CallTimeoutMs, nullptr, &e);
    if (reply)
        return reply;
    // Null for failures that did not come from the peer, such as a timeout, hence the test before
    // a string is built from it. The message is copied into error before e is freed.
    char* remote = g_dbus_error_get_remote_error(e);
    error = remote && std::string(remote) == NoSuchWindowError ? "no_such_window" : e->message;
    g_free(remote);
    g_error_free(e);
    return nullptr;
}

// "&s" borrows the characters from the dict, so the copy made on return must happen before the
// dict is cleared. A missing key or a value of another type gives "".
static std::string text(GVariantDict* dict, const char* key)
{
    const char* value = nullptr;
    return g_variant_dict_lookup(dict, key, "&s", &value) ? value : "";
}

static Rect rect(GVariantDict* dict, const char* key)
{
    Rect r;
    g_variant_dict_lookup(dict, key, "(iiii)", &r.x, &r.y, &r.width, &r.height);
    return r;
}

static Window windowFrom(GVariant* entry)
{
    GVariantDict dict;
    g_variant_dict_init(&dict, entry);
    Window w;
    // Lookups write GLib's types: "b" stores an int-sized gboolean, which would overrun a bool
    // field, so such values pass through locals. A failed lookup leaves its variable alone, so an
    // entry without "transient-for" keeps 0.
    guint64 id = 0;
    gint32 pid = 0;
    gboolean focus = false, minimized = false, shown = false, xwayland = false;
    g_variant_dict_lookup(&dict, "id", "t", &id);
    g_variant_dict_lookup(&dict, "pid", "i", &pid);
    g_variant_dict_lookup(&dict, "stacking", "u", &w.stacking);
    g_variant_dict_lookup(&dict, "focus", "b", &focus);
    g_variant_dict_lookup(&dict, "minimized", "b", &minimized);
    g_variant_dict_lookup(&dict, "shown", "b", &shown);
    g_variant_dict_lookup(&dict, "xwayland", "b", &xwayland);
    guint64 transientFor = 0;
    g_variant_dict_lookup(&dict, "transient-for", "t", &transientFor);
    w.id = id;
    w.transientFor = transientFor;
    w.pid = pid;
    w.focus = focus;
    w.minimized = minimized;
    w.shown = shown;
    w.xwayland = xwayland;
    w.title = text(&dict, "title");
    w.wmClass = text(&dict, "wm-class");
    w.appId = text(&dict, "app-id");
    w.type = text(&dict, "type");
    w.frame = rect(&dict, "frame");
    w.buffer = rect(&dict, "buffer");
    g_variant_dict_clear(&dict);
    return w;
}

bool listWindows(GDBusConnection* bus, std::vector<Window>& windows, std::string& error)
{
    GVariant* reply = call(bus, "ListWindows", nullptr, "(aa{sv})", error);
    if (!reply)
        return false;
    // Cleared only once a reply is there: on failure the caller keeps its previous list, unlike in
    // listMonitors.
    windows.clear();
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0, n = g_variant_n_children(list); i < n; i++) {
        GVariant* entry = g_variant_get_child_value(list, i);
        windows.push_back(windowFrom(entry));
        g_variant_unref(entry);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
    return true;
}

bool readFocus(GDBusConnection* bus, Focus& focus, std::string& error)
{
    GVariant* reply = call(bus, "GetFocus", nullptr, "(a{sv})", error);
    if (!reply)
        return false;
    GVariant* entry = g_variant_get_child_value(reply, 0);
    GVariantDict dict;
    g_variant_dict_init(&dict, entry);
    guint64 id = 0;
    gint32 pid = 0;
    g_variant_dict_lookup(&dict, "id", "t", &id);
    g_variant_dict_lookup(&dict, "pid", "i", &pid);
    focus = {id, pid, text(&dict, "title"), text(&dict, "app-id")};
    g_variant_dict_clear(&dict);
    g_variant_unref(entry);
    g_variant_unref(reply);
    return true;
}

bool activate(GDBusConnection* bus, uint64_t id, bool& focused, std::string& error)
{
    // The cast matters: "(t)" reads a 64-bit value from the variable arguments.
    GVariant* reply = call(bus, "Activate", g_variant_new("(t)", guint64(id)), "(b)", error);
    if (!reply)
        return false;
    // True from this function means only that the service answered; a refused focus is still true,
    // with focused false.
    gboolean holds = false;
    g_variant_get(reply, "(b)", &holds);
    focused = holds;
    g_variant_unref(reply);
    return true;
}

bool listMonitors(GDBusConnection* bus, std::vector<Monitor>& monitors, std::string& error)
{
    monitors.clear();
    GVariant* reply = call(bus, "ListMonitors", nullptr, "(a(iiiiidb))", error);
    if (!reply)
        return false;
    GVariantIter* iter = nullptr;
    // The iterator is allocated here and holds its own reference to the array, so it needs its own
    // free besides the reply's unref.
    g_variant_get(reply, "(a(iiiiidb))", &iter);
    Monitor m;
    gboolean primary = false;
    while (g_variant_iter_next(iter, "(iiiiidb)", &m.index, &m.bounds.x, &m.bounds.y, &m.bounds.width, &m.bounds.height,
                               &m.scale, &primary)) {
        m.primary = primary;
        monitors.push_back(m);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return true;
}

bool pointer(GDBusConnection* bus, int& x, int& y, std::string& error)
{
    GVariant* reply = call(bus, "GetPointer", nullptr, "(ii)", error);
    if (!reply)
        return false;
    g_variant_get(reply, "(ii)", &x, &y);
    g_variant_unref(reply);
    return true;
}

// One of the service's properties; null when it does not answer or the value has another type.
static GVariant* property(GDBusConnection* bus, const char* name, const GVariantType* type)
{
    // Property reads use the standard Properties interface, with ours as an argument, so call()
    // does not fit.
    GVariant* reply = g_dbus_connection_call_sync(bus, BusName, ObjectPath, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", Interface, name), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, CallTimeoutMs, nullptr, nullptr);
    if (!reply)
        return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    // The "(v)" signature says nothing about the type inside, so it is checked here, before
    // callers use a typed getter.
    if (g_variant_is_of_type(value, type))
        return value;
    g_variant_unref(value);
    return nullptr;
}

unsigned version(GDBusConnection* bus)
{
    GVariant* value = property(bus, "Version", G_VARIANT_TYPE_UINT32);
    unsigned v = value ? g_variant_get_uint32(value) : 0;
    if (value)
        g_variant_unref(value);
    return v;
}

std::optional<bool> overviewShowing(GDBusConnection* bus)
{
    GVariant* value = property(bus, "OverviewShowing", G_VARIANT_TYPE_BOOLEAN);
    if (!value)
        return std::nullopt;
    bool showing = g_variant_get_boolean(value);
    g_variant_unref(value);
    return showing;
}

}  // namespace shellwindows
