// The desktop portal's remote-desktop session, in the compositor's terms RemoteInput speaks: the
// person's consent asked for at the start, then each compositor input call in the portal's form.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

namespace portalinput {

// Opens a session on bus asking the person for keyboard and pointer, and the primary monitor for
// absolute moves (it waits for the answer, up to portalbus::ConsentTimeout). session holds its
// handle as soon as it exists (also on failure, for closing it); node the monitor stream's
// PipeWire node. False with error set; refused is set when the person said no or allowed the
// screen without remote interaction (no keyboard and pointer).
bool open(GDBusConnection* bus, std::string& session, uint32_t& node, bool& refused, std::string& error);
// The portal's form of a compositor input call (method and args as the compositor takes them):
// the session handle and options first, states as numbers, the stream by its PipeWire node.
// Consumes args.
bool notify(GDBusConnection* bus, const std::string& session, uint32_t node, const char* method, GVariant* args,
            std::string& error);

}  // namespace portalinput
