// The session's lock state from logind over the system bus: an asynchronous proxy whose cached
// LockedHint is kept current by the bus's change signals, so a read never waits on the bus.
#include "session-lock.h"

#include <gio/gio.h>

namespace sessionlock {

static bool Following;       // follow; never reset
static GDBusProxy* Session;  // sessionReady; kept for the process's lifetime

static void sessionReady(GObject*, GAsyncResult* result, gpointer)
{
    Session = g_dbus_proxy_new_for_bus_finish(result, nullptr);
}

// "auto" names the session of the calling process; without logind the proxy has no properties.
void follow()
{
    if (Following)
        return;
    Following = true;
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, "org.freedesktop.login1",
                             "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session", nullptr,
                             sessionReady, nullptr);
}

bool locked()
{
    if (!Session)
        return false;
    GVariant* hint = g_dbus_proxy_get_cached_property(Session, "LockedHint");
    bool isLocked = hint && g_variant_is_of_type(hint, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(hint);
    if (hint)
        g_variant_unref(hint);
    return isLocked;
}

}  // namespace sessionlock
