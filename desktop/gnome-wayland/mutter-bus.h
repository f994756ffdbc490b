// What the parts that talk to the compositor's own D-Bus interfaces (remote desktop, screen cast)
// share: a private session-bus connection, calls that answer an error in words, and starting a
// session whose screen-cast stream's PipeWire node is then known.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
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
// The same with the service named (the desktop portal's calls go this way too); autoStart lets
// the bus start a service that is not running yet (the portal is started on demand, the
// compositor never is).
bool callService(GDBusConnection* bus, const char* name, const std::string& path, const char* interface,
                 const char* method, GVariant* args, const char* replyType, GVariant** reply, std::string& error,
                 bool autoStart = false);
// A method that answers a file descriptor ("(h)"); -1 with error "METHOD: why".
int callForFd(GDBusConnection* bus, const char* name, const std::string& path, const char* interface,
              const char* method, GVariant* args, std::string& error, bool autoStart = false);
// The object path a "(o)" reply holds; the reply is freed.
std::string pathFrom(GVariant* reply);
// Subscribes to a signal (member of interface from sender, "" any, on path) on a main context of
// this thread's own, makes the call (which says whether it was made), then runs that context
// until arrived() holds or timeout seconds pass: answers to a call come as signals here. False
// when the call failed or nothing arrived in time.
bool callAwaitingSignal(GDBusConnection* bus, const char* sender, const char* interface, const char* member,
                        const std::string& path, GDBusSignalCallback onSignal, void* data,
                        const std::function<bool()>& call, const std::function<bool()>& arrived, double timeout);
// Calls Start on the session and waits until the stream announces its PipeWire node. False with
// error set when the start fails or no node comes within timeout seconds.
bool startAndWaitForNode(GDBusConnection* bus, const std::string& session, const char* sessionInterface,
                         const std::string& stream, double timeout, uint32_t& node, std::string& error);

}  // namespace mutterbus
