// The remote-desktop session through the desktop portal, for RemoteInput; see portal-input.h.
#include "portal-input.h"
#include "portal-bus.h"

#include <cstring>

// Three requests run on one session in a fixed order: devices, monitor, then the start. Each runs
// only when the one before was granted, so answer ends as the outcome of the last request made,
// and error keeps its reason. node is written only after a granted start; an earlier failure
// leaves the caller's value.
bool portalinput::open(GDBusConnection* bus, std::string& session, uint32_t& node, bool& refused, std::string& error)
{
    refused = false;
    session = portalbus::createSession(bus, portalbus::RemoteDesktopInterface, error);
    bool ok = !session.empty();
    // Failed until a request answers, so a session that could not be created does not count as a
    // refusal below.
    portalbus::Answer answer = portalbus::Answer::Failed;
    if (ok) {
        GVariantBuilder devices;
        g_variant_builder_init(&devices, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&devices, "{sv}", "types",
                              g_variant_new_uint32(portalbus::Keyboard | portalbus::Pointer));
        answer = portalbus::request(bus, portalbus::RemoteDesktopInterface, "SelectDevices", session, false, &devices,
                                    portalbus::StepTimeout, nullptr, error);
        ok = answer == portalbus::Answer::Granted;
    }
    // A monitor's stream places absolute moves, as the compositor's own session does. Remote
    // desktop sessions cannot persist on portal 1.16: the person is asked at every start.
    if (ok) {
        answer = portalbus::selectMonitor(bus, session, false, "", error);
        ok = answer == portalbus::Answer::Granted;
    }
    GVariant* results = nullptr;
    if (ok) {
        answer = portalbus::start(bus, portalbus::RemoteDesktopInterface, session, portalbus::ConsentTimeout, &results,
                                  error);
        ok = answer == portalbus::Answer::Granted;
    }
    // A no at any of the three requests counts; a time-out is Failed and leaves refused false.
    refused = answer == portalbus::Answer::Refused;
    if (ok) {
        // Stays 0 when the results name no devices, which the test below takes as not allowed.
        // Both bits are needed: the mask is 1 | 2 = 3, so a grant of 1 (keyboard alone) is turned
        // down.
        uint32_t granted = 0;
        g_variant_lookup(results, "devices", "u", &granted);
        std::vector<portalbus::Stream> streams = portalbus::streamsOf(results);
        // 0 stands for no stream and is caught below.
        node = streams.empty() ? 0 : streams.front().node;
        // Sharing the screen without "Allow remote interaction" grants no devices.
        if ((granted & (portalbus::Keyboard | portalbus::Pointer)) != (portalbus::Keyboard | portalbus::Pointer)) {
            ok = false;
            // The start itself was Granted here, so the assignment above left this false.
            refused = true;
            error = "the person did not allow remote interaction (keyboard and pointer)";
        } else if (!node) {
            // refused stays false: the person agreed, but the session cannot place the pointer.
            ok = false;
            error = "the portal's session has no monitor stream for pointer moves";
        }
    }
    if (results)
        g_variant_unref(results);
    return ok;
}

// The compositor's calls have the same names on the portal, but for relative motion, and take
// the session handle and options first, pressed states as numbers and the stream as its node.
bool portalinput::notify(GDBusConnection* bus, const std::string& session, uint32_t node, const char* method,
                         GVariant* args, std::string& error)
{
    // Takes ownership of a floating args, so the one unref below frees it whichever branch ran.
    g_variant_ref_sink(args);
    // Still floating: the tuple built in a branch takes it over through "@a{sv}".
    GVariant* options = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    GVariant* portalArgs = nullptr;
    const char* portalMethod = method;
    // Both carry (ub) and differ only in name. Keycode 42 pressed becomes (session, {}, 42, 1).
    if (!strcmp(method, "NotifyKeyboardKeycode") || !strcmp(method, "NotifyKeyboardKeysym")) {
        guint32 code = 0;
        gboolean pressed = false;
        g_variant_get(args, "(ub)", &code, &pressed);
        portalArgs = g_variant_new("(o@a{sv}iu)", session.c_str(), options, gint32(code), guint32(pressed ? 1 : 0));
    } else if (!strcmp(method, "NotifyPointerButton")) {
        gint32 button = 0;
        gboolean pressed = false;
        g_variant_get(args, "(ib)", &button, &pressed);
        portalArgs = g_variant_new("(o@a{sv}iu)", session.c_str(), options, button, guint32(pressed ? 1 : 0));
    } else if (!strcmp(method, "NotifyPointerMotionAbsolute")) {
        // Borrowed from args and then left unused: node names the stream to the portal.
        const char* stream = nullptr;
        double x = 0, y = 0;
        g_variant_get(args, "(&sdd)", &stream, &x, &y);
        portalArgs = g_variant_new("(o@a{sv}udd)", session.c_str(), options, node, x, y);
    } else if (!strcmp(method, "NotifyPointerMotionRelative")) {
        double dx = 0, dy = 0;
        g_variant_get(args, "(dd)", &dx, &dy);
        portalMethod = "NotifyPointerMotion";
        portalArgs = g_variant_new("(o@a{sv}dd)", session.c_str(), options, dx, dy);
    } else if (!strcmp(method, "NotifyPointerAxisDiscrete")) {
        guint32 axis = 0;
        gint32 steps = 0;
        g_variant_get(args, "(ui)", &axis, &steps);
        portalArgs = g_variant_new("(o@a{sv}ui)", session.c_str(), options, axis, steps);
    } else {
        // No tuple took the options here, so they are sunk and freed by hand.
        g_variant_unref(g_variant_ref_sink(options));
    }
    // The new tuple holds its own copies of the values, so args can go before the call.
    g_variant_unref(args);
    if (!portalArgs)
        return error = std::string(method) + ": not offered by the portal", false;
    return portalbus::notify(bus, portalMethod, portalArgs, error);
}
