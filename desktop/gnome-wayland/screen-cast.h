// Capture on GNOME on Wayland through the compositor's screen-cast interface
// (org.gnome.Mutter.ScreenCast on the session bus) and PipeWire. No client may read another's
// pixels on Wayland; the compositor instead streams what it draws, and a stream costs 70-150 ms
// to deliver its first frame, so streams are opened once and kept for the owner's life, and a
// capture copies the latest frame a stream delivered.
//
// Per-window streams (RecordWindow with the window id our shell extension lists): each shows one
// window's own pixels, also where other windows cover it. On mutter 43 the stream's frames have
// the monitor's size whatever the consumer proposes, with the window's buffer (client shadows
// included) in their top-left part, which the crop metadata marks; only that part is copied, and
// the image is placed at the buffer's global place (inside the frame it matches the monitor's
// stream pixel for pixel). Popups and dialogs are windows of their own, with streams of their
// own. The monitor's stream is there too (what the screen shows, other windows included): cropping
// it would show whatever covers the target, so targets are captured by their windows' streams.
//
// Freshness. Frames come only when the compositor draws something new (on a still screen, none
// for seconds), and follow a change by about 20-45 ms (up to 200 ms on a loaded machine), so the
// latest frame may predate what the owner's own input just did. The owner says when it posted
// input (noteAction); a capture asked after that waits, bounded by FreshWait from the action, for
// a frame of that stream that arrived after it, then until the stream has been quiet for QuietGap
// (a click that also focuses or presses something is often drawn in two frames; 25 ms missed the
// second one under load), and copies the latest. A window the action did not change sends nothing:
// its capture then costs up to FreshWait and shows the latest frame, which is current. Captures
// with no action since their stream's latest frame copy it at once.
//
// Through the desktop portal (openThroughPortal) there is one stream, of the monitor the person
// chose, with its PipeWire connection made from the file descriptor the portal opens; the
// consumer of its frames and the freshness rule are the same.
//
// Everything runs on a PipeWire thread loop of its own; close (and the destructor) stops the
// streams, the compositor's sessions and the thread. When the compositor ends a stream (its window
// closed, the compositor gone), its node leaves PipeWire's registry and captures of it answer an
// error; the next capture of that window asks the compositor again.
#pragma once

#include "shell-windows.h"

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace screencast {

struct Image {
    int x = 0, y = 0;  // global place of its top-left pixel
    int width = 0, height = 0;
    // 4 bytes a pixel, rows packed (width * 4 bytes): blue, green, red, then alpha (BGRA streams)
    // or an unused byte (BGRx); the stream's own order.
    std::vector<uint8_t> pixels;
    bool alpha = false;   // the fourth byte is alpha
    double frameAge = 0;  // seconds between the frame's arrival and the copy
};

// What one stream reports about itself, for tests and benchmarks.
struct StreamInfo {
    int width = 0, height = 0;  // the negotiated frame size
    bool alpha = false;
    int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;  // the last frame's crop, all 0: none
    uint64_t frames = 0;                                      // frames with pixels delivered so far
    double firstFrameSeconds = 0;  // from the RecordWindow/RecordMonitor call to the first frame
    double lastFrameAt = 0;        // monotonic seconds of the latest frame's arrival
};

}  // namespace screencast

class ScreenCast {
public:
    // Waiting bounds of the freshness rule (see above), in seconds.
    static constexpr double FreshWait = 0.2;
    static constexpr double QuietGap = 0.05;
    // How long a new stream may take to deliver its first frame.
    static constexpr double FirstFrameTimeout = 3;

    ScreenCast();
    ~ScreenCast();
    ScreenCast(const ScreenCast&) = delete;
    ScreenCast& operator=(const ScreenCast&) = delete;

    // Connects to the session bus at busAddress ("" for this process's) and to PipeWire through
    // the socket at pipewireSocket ("" for the default one of XDG_RUNTIME_DIR). False with error
    // set; nothing is left open then.
    bool open(const std::string& busAddress, const std::string& pipewireSocket, std::string& error);
    // Opens the desktop portal's screen cast of the primary monitor instead (see screen-cast.cpp):
    // restored without asking from the token kept in tokenFile when the portal still knows it,
    // else, only when ask, through the person's choice in the portal's dialog (waited for). The
    // token the portal answers is kept for the next run. Only captureMonitor works on it: the
    // portal would ask again for every window. False with error set; refused is set when the
    // person said no, or there is no kept consent and ask is false.
    bool openThroughPortal(const std::string& busAddress, const std::string& tokenFile, bool ask, std::string& error,
                           bool& refused);
    bool isOpen() const { return Bus != nullptr; }
    bool throughPortal() const { return !PortalSession.empty(); }

    // The owner posted input now: captures after this wait for frames drawn after it.
    void noteAction();

    // One window as the shell extension lists it now, its stream opened on the first call (asking
    // for frames of the window buffer's size) and kept. The image is the window's buffer and sits
    // at the buffer's global place. False with error set: the window is gone, its stream ended,
    // or the compositor went away.
    bool captureWindow(const shellwindows::Window& window, screencast::Image& image, std::string& error);
    // The primary monitor, whose top-left is the global 0,0 (through the portal: the monitor the
    // person chose, placed where the portal says it is).
    bool captureMonitor(screencast::Image& image, std::string& error);
    // Ends a window's stream (a window the owner no longer captures). Unknown ids are ignored.
    void dropWindow(uint64_t windowId);
    // What a stream knows of itself; false when there is no such stream. Key: window id, 0 for the
    // monitor.
    bool info(uint64_t key, screencast::StreamInfo& info);

    // Ends every stream and session, the PipeWire connection and its thread. Safe to call twice.
    void close();

    struct Stream;      // one compositor session with its stream and our PipeWire consumer of it
    struct Connection;  // the PipeWire thread loop and connection, and what its thread reports

private:
    Stream* streamFor(uint64_t key, int width, int height, std::string& error);
    bool connectPipeWire(int fd, std::string& error);
    bool consume(Stream& s, uint32_t node, int width, int height, std::string& error);
    bool capture(uint64_t key, const shellwindows::Rect& place, screencast::Image& image, std::string& error);

    GDBusConnection* Bus = nullptr;                       // open; our own, its close ends our sessions
    std::unique_ptr<Connection> Pipewire;                 // open
    std::map<uint64_t, std::unique_ptr<Stream>> Streams;  // window id (0: the monitor)
    double LastAction = 0;                                // monotonic seconds of the owner's last post
    std::string PortalSession;                            // openThroughPortal: the portal's session handle
    shellwindows::Rect PortalMonitor;                     // openThroughPortal: its stream's global place
};
