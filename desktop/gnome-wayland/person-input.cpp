// The person's input told from the compositor's idle time; see person-input.h.
#include "person-input.h"

#include <time.h>

namespace personinput {

static const int CallTimeoutMs = 3000;

static double monotonic()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

bool othersMoved(double idleSeconds, double sinceOurPostSeconds, double margin)
{
    return idleSeconds + margin < sinceOurPostSeconds;
}

bool readIdleTime(GDBusConnection* bus, double& seconds, std::string& error)
{
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
        "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, CallTimeoutMs, nullptr, &e);
    if (!reply) {
        error = std::string("the compositor's idle monitor did not answer: ") + e->message;
        g_error_free(e);
        return false;
    }
    guint64 ms = 0;
    g_variant_get(reply, "(t)", &ms);
    g_variant_unref(reply);
    seconds = ms / 1000.0;
    return true;
}

Watch::Watch(GDBusConnection* bus) : Bus(bus), LastPost(monotonic()) {}

void Watch::notePost() { LastPost = monotonic(); }

// The time since our post is taken before asking: the compositor reads its clock later, so a slow
// answer only makes the idle time longer and never reports someone who did not move. An answer
// slower than the margin could hide the person's input, so it is asked again.
std::optional<bool> Watch::poll(std::string& error)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        double asked = monotonic(), idle = 0;
        if (!readIdleTime(Bus, idle, error))
            return std::nullopt;
        double answered = monotonic();
        if (answered - asked < MarginSeconds)
            return othersMoved(idle, asked - LastPost);
    }
    return error = "the compositor's idle monitor answered too slowly to tell", std::nullopt;
}

}  // namespace personinput
