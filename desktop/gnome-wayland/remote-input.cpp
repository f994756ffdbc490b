// One remote-desktop session of the compositor, kept open and given back; see remote-input.h.
#include "remote-input.h"
#include "mutter-bus.h"
#include "portal-bus.h"
#include "portal-input.h"
#include "session-clipboard.h"

#include <linux/input-event-codes.h>

static const char* const RemoteSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
static const char* const CastSessionInterface = mutterbus::ScreenCastSessionInterface;
static const char* const RemoteDesktopName = mutterbus::RemoteDesktopName;
static const char* const ScreenCastName = mutterbus::ScreenCastName;
// The stream's PipeWire node appears 6-9 ms after the start on an idle machine.
static const double StreamTimeout = 5;
// How long clients get to bind the new keyboard and pointer: keys and a click posted right after
// the warm-up arrived in every run measured on a loaded 2-core machine; this is margin.
static const gulong WarmUpSettleUs = 100000;

RemoteInput::RemoteInput() = default;
RemoteInput::~RemoteInput() { close(); }

bool RemoteInput::call(const std::string& path, const char* interface, const char* method, GVariant* args,
                       const char* replyType, GVariant** reply, std::string& error)
{
    return mutterbus::call(Bus, path, interface, method, args, replyType, reply, error);
}

bool RemoteInput::notify(const char* method, GVariant* args, std::string& error)
{
    if (!Bus) {
        g_variant_unref(g_variant_ref_sink(args));
        return error = "no remote-desktop session", false;
    }
    if (Portal)
        return portalinput::notify(Bus, RemoteSession, PortalNode, method, args, error);
    return call(RemoteSession, RemoteSessionInterface, method, args, nullptr, nullptr, error);
}

// The stream is usable for absolute moves once its PipeWire node exists.
bool RemoteInput::waitForStream(std::string& error)
{
    uint32_t node = 0;
    return mutterbus::startAndWaitForNode(Bus, RemoteSession, RemoteSessionInterface, Stream, StreamTimeout, node,
                                          error);
}

bool RemoteInput::open(const std::string& address, std::string& error)
{
    close();
    Bus = mutterbus::connect(address, error);
    if (!Bus)
        return false;
    GVariant* reply = nullptr;
    bool ok =
        call("/org/gnome/Mutter/RemoteDesktop", RemoteDesktopName, "CreateSession", nullptr, "(o)", &reply, error);
    if (ok)
        RemoteSession = mutterbus::pathFrom(reply);
    GVariant* id = nullptr;
    ok = ok && call(RemoteSession, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", RemoteSessionInterface, "SessionId"), "(v)", &id, error);
    std::string sessionId;
    if (id) {
        GVariant* value = nullptr;
        g_variant_get(id, "(v)", &value);
        sessionId = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
        g_variant_unref(value);
        g_variant_unref(id);
    }
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id", g_variant_new_string(sessionId.c_str()));
    std::string cast;
    ok = ok && call("/org/gnome/Mutter/ScreenCast", ScreenCastName, "CreateSession",
                    g_variant_new("(a{sv})", &properties), "(o)", &reply, error);
    if (ok)
        cast = mutterbus::pathFrom(reply);
    else
        g_variant_builder_clear(&properties);
    // An empty connector names the primary monitor.
    ok = ok && call(cast, CastSessionInterface, "RecordMonitor", g_variant_new("(sa{sv})", "", nullptr), "(o)", &reply,
                    error);
    if (ok)
        Stream = mutterbus::pathFrom(reply);
    ok = ok && waitForStream(error) && warmUp(error);
    if (!ok)
        close();
    return ok;
}

bool RemoteInput::openThroughPortal(const std::string& address, std::string& error, bool& refused)
{
    close();
    refused = false;
    Bus = mutterbus::connect(address, error);
    if (!Bus)
        return false;
    Portal = true;
    bool ok = portalinput::open(Bus, RemoteSession, PortalNode, refused, error) && warmUp(error);
    if (!ok)
        close();
    return ok;
}

// The session's first key makes its virtual keyboard, its first pointer event its virtual
// pointer; the seat then announces them and each client binds them, and what comes before that
// reaches nobody (a click right after a session's first move lost its press). Both are made here,
// with a Shift and a move by nothing, and clients get a moment to bind them.
bool RemoteInput::warmUp(std::string& error)
{
    bool ok = key(KEY_LEFTSHIFT, true, error) && key(KEY_LEFTSHIFT, false, error) &&
              notify("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0), error);
    if (ok)
        g_usleep(WarmUpSettleUs);
    return ok;
}

bool RemoteInput::key(uint32_t evdevCode, bool pressed, std::string& error)
{
    if (!notify("NotifyKeyboardKeycode", g_variant_new("(ub)", evdevCode, pressed), error))
        return false;
    if (pressed)
        KeysDown.insert(evdevCode);
    else
        KeysDown.erase(evdevCode);
    return true;
}

bool RemoteInput::keysym(uint32_t keysym, bool pressed, std::string& error)
{
    if (!notify("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed), error))
        return false;
    if (pressed)
        KeysymsDown.insert(keysym);
    else
        KeysymsDown.erase(keysym);
    return true;
}

bool RemoteInput::moveTo(double x, double y, std::string& error)
{
    return notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", Stream.c_str(), x, y), error);
}

bool RemoteInput::button(uint32_t evdevButton, bool pressed, std::string& error)
{
    if (!notify("NotifyPointerButton", g_variant_new("(ib)", gint32(evdevButton), pressed), error))
        return false;
    if (pressed)
        ButtonsDown.insert(evdevButton);
    else
        ButtonsDown.erase(evdevButton);
    return true;
}

bool RemoteInput::scroll(uint32_t axis, int steps, std::string& error)
{
    return notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", axis, gint32(steps)), error);
}

// The compositor also releases what a session holds when the session ends, even when its owner is
// killed (measured on mutter 43); releasing first keeps that from being the only guarantee.
void RemoteInput::close()
{
    if (!Bus)
        return;
    std::string ignored;
    while (!ButtonsDown.empty())
        if (!button(*ButtonsDown.begin(), false, ignored))
            ButtonsDown.erase(ButtonsDown.begin());
    while (!KeysDown.empty())
        if (!key(*KeysDown.begin(), false, ignored))
            KeysDown.erase(KeysDown.begin());
    while (!KeysymsDown.empty())
        if (!keysym(*KeysymsDown.begin(), false, ignored))
            KeysymsDown.erase(KeysymsDown.begin());
    // What we last offered stays the clipboard's until the session ends; then the compositor
    // keeps its copy of the text.
    if (Clipboard)
        Clipboard->stop();
    if (Portal)
        portalbus::closeSession(Bus, RemoteSession);
    else if (!RemoteSession.empty())
        call(RemoteSession, RemoteSessionInterface, "Stop", nullptr, nullptr, nullptr, ignored);
    mutterbus::disconnect(Bus);
    Bus = nullptr;
    RemoteSession.clear();
    Stream.clear();
    Portal = false;
    PortalNode = 0;
}
