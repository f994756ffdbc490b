// The desktop portal's consented path to remote desktop and screen casts
// (org.freedesktop.portal.RemoteDesktop and .ScreenCast on the session bus), for a GNOME whose
// compositor refuses its own interfaces to ordinary programs, or a person who chose the portal.
// Every step that may ask the person is a request: the call answers a request object at once, and
// the answer comes later as that object's Response signal (0 granted, 1 the person said no, 2
// failed), so the signal is subscribed before the call, on a path made from our own token.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace portalbus {

extern const char* const RemoteDesktopInterface;  // org.freedesktop.portal.RemoteDesktop
extern const char* const ScreenCastInterface;     // org.freedesktop.portal.ScreenCast

// Device and source bits of the portal's interfaces.
static const uint32_t Keyboard = 1, Pointer = 2;
static const uint32_t MonitorSource = 1;
static const uint32_t HiddenCursor = 1;
// A screen cast kept until the person revokes it: the next session may restore it silently.
static const uint32_t PersistUntilRevoked = 2;

// How long a step that shows the consent dialog waits for the person's answer.
static const double ConsentTimeout = 120;
// How long a step that asks nothing (session creation, a restored cast) may take.
static const double StepTimeout = 10;

enum class Answer { Granted, Refused, Failed };

// One stream of a started session: its PipeWire node and the monitor's place and size in global
// pixels (0 when the portal did not say).
struct Stream {
    uint32_t node = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The interface's version property; 0 when the portal or the interface is not there.
uint32_t version(GDBusConnection* bus, const char* interface);
// A uint32 property of the interface (AvailableDeviceTypes, AvailableSourceTypes); 0 when absent.
uint32_t property(GDBusConnection* bus, const char* interface, const char* name);

// One request: method of interface with (session, [parent window,] options), options being an
// a{sv} builder to which the handle token is added (consumed). session "" calls the method with
// options alone (CreateSession); parentWindow adds the empty parent window argument (Start).
// Waits up to timeout seconds for the Response; on a time-out the request is closed, which takes
// its dialog away, and Failed answered. results (when asked for) holds the response's a{sv} on
// Granted, to be unreffed. error says why on Refused and Failed.
Answer request(GDBusConnection* bus, const char* interface, const char* method, const std::string& session,
               bool parentWindow, GVariantBuilder* options, double timeout, GVariant** results, std::string& error);
// CreateSession on interface: the session's handle, "" with error set.
std::string createSession(GDBusConnection* bus, const char* interface, std::string& error);
// The streams of a Start response's results.
std::vector<Stream> streamsOf(GVariant* results);
// Ends a session (its streams and devices with it). Errors are ignored: a session the portal
// already closed needs nothing more.
void closeSession(GDBusConnection* bus, const std::string& session);
// SelectSources of the session: one monitor, the person's choice kept until revoked (persist) and
// restored from restoreToken when there is one.
Answer selectMonitor(GDBusConnection* bus, const std::string& session, bool persist, const std::string& restoreToken,
                     std::string& error);
// Start of the session (the step that may show the dialog); results as for request.
Answer start(GDBusConnection* bus, const char* interface, const std::string& session, double timeout,
             GVariant** results, std::string& error);
// One of the remote-desktop session's Notify calls, args holding the session handle first.
bool notify(GDBusConnection* bus, const char* method, GVariant* args, std::string& error);
// A file descriptor of a PipeWire connection that sees only the session's streams; -1 with error.
int openPipeWireRemote(GDBusConnection* bus, const std::string& session, std::string& error);
// Whether the permission store still holds a screen-cast restore token (the portal forgets a
// token the person revoked).
bool screenCastTokenKnown(GDBusConnection* bus, const std::string& token);

// Whether a call's error means the compositor's own interface refused us or is not there (access
// denied, no such service, method or interface): the cue to take the portal instead.
bool refusedByCompositor(const std::string& error);

}  // namespace portalbus
