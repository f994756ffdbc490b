// The setup helper's desktop part on GNOME on Wayland, where X11 reaches only Xwayland's clients
// and neither sees nor steers the compositor's focus: the browser's windows, the focused window,
// a dialog another process shows for the browser, activation and key strokes, answered by the
// desktop library's GNOME Wayland desktop (our shell extension and the compositor's
// remote-desktop session). platform-linux.cpp hands each call here when serves() says so.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser-tree.h"

namespace gnome {

// True when the session is GNOME on Wayland; decided once.
bool serves();
// Called once at the start: onLost runs when the session bus goes away mid-run.
void start(void (*onLost)());
// Releases whatever the input session holds and ends it; from any way the process ends. Opens
// nothing when nothing was opened.
void giveBack();

// ---- windows and focus ----

bool showsWindow(pid_t pid);
// The compositor's id of the window holding the keyboard focus, 0 when none.
unsigned long focusedWindow();
// The focused window when it is a desktop portal's dialog (see platform-gnome.cpp).
std::optional<tree::DesktopDialog> focusedDialogFor(pid_t browser);
// The focused window's title when it is one of the process's own dialogs.
std::optional<std::string> focusedOwnDialog(pid_t pid);
pid_t frontmostPid();
// Raises and focuses the application's front window, with the input session open first (the
// seat has no keyboard, and no window the keyboard focus, until one runs).
void activate(pid_t pid);

// ---- keys ----

// The compositor takes posted input here and our extension answers where it goes.
bool canPost();
// A key with the logic's modifier flags pressed down, or everything the last press held
// released. The press goes out only while the browser (or the dialog shown for it) holds the
// focus; nothing is posted otherwise, and the run's next focus check ends it.
void keyDown(uint32_t evdevCode, uint64_t flags);
void keyUp();
// keyDown then keyUp.
void stroke(uint32_t evdevCode, uint64_t flags);
// Types the text into the browser; false when it could not be typed whole (a character the
// keyboard cannot type, posting nothing of it, or the focus left the browser meanwhile). The one
// place text is typed on this desktop: exact typing of text beyond the layout goes in here, with
// the focus checked before each key or burst as now.
bool typeText(std::u16string_view text);

}  // namespace gnome
