// What the parts that talk to the compositor's own D-Bus interfaces (remote desktop, screen cast)
// share: a private session-bus connection, calls that answer an error in words, and starting a
// session whose screen-cast stream's PipeWire node is then known.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

namespace mutterbus {

extern const char* const RemoteDesktopName;  // org.gnome.Mutter.RemoteDesktop
extern const char* const ScreenCastName;     // org.gnome.Mutter.ScreenCast
extern const char* const ScreenCastSessionInterface;

// Seconds of the monotonic clock.
double monotonic();
// A private connection to the session bus at address ("" for this process's session bus): the
// compositor takes a session's later calls only from the name that created it, and ends the
// session when that name goes, so closing this connection ends its sessions. Null with error set.
GDBusConnection* connect(const std::string& address, std::string& error);
// Closes and frees a connection from connect.
void disconnect(GDBusConnection* bus);
// A method of the compositor's service the interface belongs to. False with error "METHOD: why";
// reply (when asked for) holds the answer otherwise.
bool call(GDBusConnection* bus, const std::string& path, const char* interface, const char* method, GVariant* args,
          const char* replyType, GVariant** reply, std::string& error);
// The object path a "(o)" reply holds; the reply is freed.
std::string pathFrom(GVariant* reply);
// Calls Start on the session and waits until the stream announces its PipeWire node. False with
// error set when the start fails or no node comes within timeout seconds.
bool startAndWaitForNode(GDBusConnection* bus, const std::string& session, const char* sessionInterface,
                         const std::string& stream, double timeout, uint32_t& node, std::string& error);

}  // namespace mutterbus
