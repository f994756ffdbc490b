// The accessibility bus: its launcher on the session bus (org.a11y.Bus) hands out the bus's address
// and carries the enabled flag.
#include "accessibility-bus.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gio/gio.h>

namespace a11ybus {

// The session bus as the desktop announces it. GIO would otherwise autolaunch a private bus that
// outlives this short-lived helper.
static std::string sessionBusAddress()
{
    if (const char* address = getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return "";
    std::string socket = std::string(runtime) + "/bus";
    return access(socket.c_str(), F_OK) == 0 ? "unix:path=" + socket : "";
}

static GDBusConnection* connectTo(const std::string& address)
{
    auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
}

static GVariant* callA11yBus(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters)
{
    return g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", interface, method, parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
}

// The accessibility bus's address from its launcher on the session bus; "" when nobody answers.
static std::string accessibilityBusAddress(GDBusConnection* session)
{
    GVariant* reply = callA11yBus(session, "org.a11y.Bus", "GetAddress", nullptr);
    if (!reply)
        return "";
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::string text = address ? address : "";
    g_variant_unref(reply);
    return text;
}

// Applications whose toolkits wait for this flag start exposing their trees once it is on.
static void enableAccessibility(GDBusConnection* session)
{
    GVariant* reply = callA11yBus(session, "org.freedesktop.DBus.Properties", "Set",
                                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)));
    if (reply)
        g_variant_unref(reply);
}

static bool busAnswers(const std::string& address)
{
    GDBusConnection* bus = address.empty() ? nullptr : connectTo(address);
    if (!bus)
        return false;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return true;
}

bool usable(bool enable)
{
    std::string sessionAddress = sessionBusAddress();
    GDBusConnection* session = sessionAddress.empty() ? nullptr : connectTo(sessionAddress);
    if (!session)
        return false;
    std::string address = accessibilityBusAddress(session);
    if (enable && !address.empty())
        enableAccessibility(session);
    g_dbus_connection_close_sync(session, nullptr, nullptr);
    g_object_unref(session);
    return busAnswers(address);
}

std::optional<bool> enabledFlag()
{
    std::string sessionAddress = sessionBusAddress();
    GDBusConnection* session = sessionAddress.empty() ? nullptr : connectTo(sessionAddress);
    if (!session)
        return std::nullopt;
    GVariant* reply = callA11yBus(session, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"));
    std::optional<bool> flag;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            flag = g_variant_get_boolean(value);
        if (value)
            g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(session, nullptr, nullptr);
    g_object_unref(session);
    return flag;
}

}  // namespace a11ybus
