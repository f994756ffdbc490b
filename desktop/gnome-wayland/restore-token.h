// The screen-cast restore token the desktop portal gives a session started with persist mode 2,
// kept in the helper's own state file so a later run's screen cast starts without asking the
// person again: $XDG_STATE_HOME/krelvo-ulmora/screen-cast-token (XDG_STATE_HOME defaulting to
// ~/.local/state), mode 0600 in a 0700 folder, replaced whole by a rename so a reader never sees
// half a token. Every start of a cast answers the token to keep (portal 1.16 answered a restored
// cast with the same one), which replaces the kept one; a start without one removes it.
#pragma once

#include <string>

namespace restoretoken {

// The file's path from the environment; "" when neither XDG_STATE_HOME nor HOME is set.
std::string path();
// The kept token; "" when there is none or it cannot be read.
std::string read(const std::string& file);
// Keeps token (an empty one removes the file). False with error set.
bool write(const std::string& file, const std::string& token, std::string& error);

}  // namespace restoretoken
