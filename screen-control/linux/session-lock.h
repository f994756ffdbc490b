// Whether the login session's screen is locked, as the session manager announces it (the
// LockedHint of the caller's logind session), followed through property-change signals that the
// default GLib main context delivers. Nothing is grabbed or probed.
#pragma once

namespace sessionlock {

// Starts following the session's lock state; the first answer arrives through the main context.
void follow();
// The last announced lock state; false while unknown or without a session manager.
bool locked();

}  // namespace sessionlock
