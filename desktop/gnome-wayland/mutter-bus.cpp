// The compositor's D-Bus plumbing shared by remote input and screen casts; see mutter-bus.h.
#include "mutter-bus.h"

#include <gio/gunixfdlist.h>

#include <time.h>

namespace mutterbus {

const char* const RemoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
const char* const ScreenCastName = "org.gnome.Mutter.ScreenCast";
const char* const ScreenCastSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
static const int CallTimeoutMs = 5000;

double monotonic()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

GDBusConnection* connect(const std::string& address, std::string& error)
{
    GError* e = nullptr;
    GDBusConnection* bus = nullptr;
    if (address.empty()) {
        // A private connection, not the shared one: closing it ends the sessions made on it.
        char* own = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
        if (own)
            bus = connect(own, error);
        g_free(own);
    } else {
        bus =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &e);
    }
    if (e) {
        error = std::string("cannot connect to the session bus: ") + e->message;
        g_error_free(e);
    }
    return bus;
}

void disconnect(GDBusConnection* bus)
{
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

bool call(GDBusConnection* bus, const std::string& path, const char* interface, const char* method, GVariant* args,
          const char* replyType, GVariant** reply, std::string& error)
{
    const char* name = g_str_has_prefix(interface, ScreenCastName) ? ScreenCastName : RemoteDesktopName;
    return callService(bus, name, path, interface, method, args, replyType, reply, error);
}

static GDBusCallFlags startFlags(bool autoStart)
{
    return autoStart ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
}

int callForFd(GDBusConnection* bus, const char* name, const std::string& path, const char* interface,
              const char* method, GVariant* args, std::string& error, bool autoStart)
{
    GError* e = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(bus, name, path.c_str(), interface, method, args,
                                                                    G_VARIANT_TYPE("(h)"), startFlags(autoStart),
                                                                    CallTimeoutMs, nullptr, &fds, nullptr, &e);
    if (!reply) {
        error = std::string(method) + ": " + e->message;
        g_error_free(e);
        return -1;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = fds ? g_unix_fd_list_get(fds, index, &e) : -1;
    if (fds)
        g_object_unref(fds);
    if (fd < 0) {
        error = std::string(method) + ": no file descriptor came";
        if (e)
            g_error_free(e);
    }
    return fd;
}

bool callService(GDBusConnection* bus, const char* name, const std::string& path, const char* interface,
                 const char* method, GVariant* args, const char* replyType, GVariant** reply, std::string& error,
                 bool autoStart)
{
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, name, path.c_str(), interface, method, args,
                                              replyType ? G_VARIANT_TYPE(replyType) : nullptr, startFlags(autoStart),
                                              CallTimeoutMs, nullptr, &e);
    if (!r) {
        error = std::string(method) + ": " + e->message;
        g_error_free(e);
        return false;
    }
    if (reply)
        *reply = r;
    else
        g_variant_unref(r);
    return true;
}

std::string pathFrom(GVariant* reply)
{
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string p = path;
    g_variant_unref(reply);
    return p;
}

struct NodeWait {
    bool added = false;
    uint32_t node = 0;
};

static void onStreamAdded(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
                          gpointer data)
{
    auto* wait = static_cast<NodeWait*>(data);
    if (g_variant_is_of_type(args, G_VARIANT_TYPE("(u)"))) {
        g_variant_get(args, "(u)", &wait->node);
        wait->added = true;
    }
}

bool callAwaitingSignal(GDBusConnection* bus, const char* sender, const char* interface, const char* member,
                        const std::string& path, GDBusSignalCallback onSignal, void* data,
                        const std::function<bool()>& call, const std::function<bool()>& arrived, double timeout)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    guint id =
        g_dbus_connection_signal_subscribe(bus, sender && *sender ? sender : nullptr, interface, member, path.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, data, nullptr);
    bool called = call();
    for (double end = monotonic() + timeout; called && !arrived() && monotonic() < end;)
        if (!g_main_context_iteration(context, false))
            g_usleep(1000);
    g_dbus_connection_signal_unsubscribe(bus, id);
    while (g_main_context_iteration(context, false)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return called && arrived();
}

bool startAndWaitForNode(GDBusConnection* bus, const std::string& session, const char* sessionInterface,
                         const std::string& stream, double timeout, uint32_t& node, std::string& error)
{
    NodeWait wait;
    bool started = false;
    // By path, not by sender: the signal comes from the shell's unique name.
    callAwaitingSignal(
        bus, "", "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream, onStreamAdded, &wait,
        [&] { return started = call(bus, session, sessionInterface, "Start", nullptr, nullptr, nullptr, error); },
        [&] { return wait.added; }, timeout);
    if (started && !wait.added)
        error = "the screen-cast stream did not start";
    node = wait.node;
    return started && wait.added;
}

}  // namespace mutterbus
