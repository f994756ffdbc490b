// Which desktop backend serves the program, chosen once from the session it runs in: X11 (the
// X server, also Xwayland under other compositors) or GNOME on Wayland, which reaches every
// window, Xwayland's included, through the compositor. The platform files answer through the X11
// backend themselves and hand each call to the GNOME one (platform-gnome.cpp) when it serves.
#pragma once

#include "gnome-wayland-desktop.h"
#include "platform.h"

#include <cstdint>

// True when the session is GNOME on Wayland.
bool onGnomeWayland();
// The GNOME Wayland desktop, opened on first use; only when onGnomeWayland().
GnomeWaylandDesktop& gnomeDesktop();

// The platform operations on GNOME on Wayland (platform-gnome.cpp), in platform.h's terms.
namespace gnome {

std::vector<RunningApp> runningApps();
std::optional<RunningApp> findApp(std::string_view bundleId);
pid_t frontmostPid();
void activateApp(pid_t pid);
bool accessibilityTrusted(bool prompt);
bool screenCaptureAllowed();
bool requestScreenCapture();
bool startInputSession();
bool windowList(std::vector<WindowInfo>& out);
Rect displayBounds(DisplayId display);
std::optional<double> backingScale(DisplayId display);
void queryCaptureContent(std::function<void(const CaptureContent*)> done);
void capturePixels(const CaptureJob& job, std::function<void(const Pixels*)> done);

Tap createListenTap(uint64_t mask, TapCallback onEvent);
void enableTap(Tap tap);
Point pointerLocation();
void postMouse(const MouseEvent& event);
bool postScroll(const ScrollEvent& event);
bool postKey(const KeyEvent& event);

// The object at a logic point, made an element by the caller's own wrapping.
Element elementAt(float x, float y, Element (*wrap)(atspi::Ref object));

}  // namespace gnome
