// The desktop as both helpers see it, on GNOME on Wayland: applications and their windows, the
// one in front and its activation (our shell extension), input posted through one remote-desktop
// session kept for the program's life, the person's own input told from the compositor's idle
// time, captures of one application's windows (their screen-cast streams, composed), and the
// global place of accessible objects. It speaks the programs' own terms: pids, global pixels
// (the virtual screen's top-left is 0,0), evdev codes, the logic's modifier flags.
//
// Every call is made on one thread, except two: releaseInput, which any thread may call to give
// the desktop back as the process ends, and captureApp, which one other thread may run while the
// first goes on (the two share only the capture's own state).
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <cairo.h>

#include "app-entries.h"
#include "atspi.h"
#include "shell-windows.h"

class RemoteInput;
class ScreenCast;
namespace personinput {
class Watch;
}

class GnomeWaylandDesktop {
public:
    GnomeWaylandDesktop();
    ~GnomeWaylandDesktop();
    GnomeWaylandDesktop(const GnomeWaylandDesktop&) = delete;
    GnomeWaylandDesktop& operator=(const GnomeWaylandDesktop&) = delete;

    // Connects to the session bus at address ("" for this process's). False with error set.
    bool open(const std::string& address, std::string& error);
    GDBusConnection* bus() const { return Bus; }

    // ---- What may be done here, and by which path ----
    //
    // Input and capture go through the compositor's own interfaces, or through the desktop portal
    // (with the person's consent) when the compositor refuses them to us or is not there, or when
    // the program chose the portal (choosePortal, before anything else is asked).

    // The person chose the portal for the screen-control helper: KRELVO_ULMORA_GNOME_PORTAL=1.
    static bool portalChosenInEnvironment();
    void choosePortal() { PortalChosen = true; }
    // Input goes through the portal (decided at the first call: the compositor's session is tried
    // unless the portal was chosen, and kept open when it opens).
    bool inputThroughPortal();
    // Captures go through the portal (the compositor's screen-cast session is tried unless the
    // portal was chosen).
    bool captureThroughPortal();

    // Our shell extension answers (windows, the front application, activation, the pointer).
    bool extensionAnswers();
    // Input can be posted: the remote-desktop session opens (it is kept open from then on, as the
    // first post would open it). Through the portal, which asks the person at every new session
    // and keeps no consent: the portal offers keyboard and pointer (nothing is asked here).
    bool canPost();
    // Captures can be taken: the compositor's screen-cast interface is there; through the portal,
    // the person's consent is kept (a restore token the portal still knows).
    bool canCapture();
    // Asks the person for the portal's screen cast when no consent is kept (its dialog, waited
    // for), keeping the consent for later runs; without the portal, canCapture. True once allowed.
    bool requestCapture();

    // ---- Applications and windows ----

    // Every window, front to back; false with error set when the extension does not answer.
    bool windows(std::vector<shellwindows::Window>& out, std::string& error);
    // One entry per pid owning a shown window, in the order of their front windows.
    std::vector<apps::AppEntry> runningApps();
    // The pid of the focused window's application; 0 when none or the extension does not answer.
    pid_t frontmostPid();
    // Raises and focuses the application's front shown window; false when it has none.
    bool activate(pid_t pid);
    // The monitors; empty when the extension does not answer.
    std::vector<shellwindows::Monitor> monitors();
    // The pointer's place; false when the extension does not answer.
    bool pointer(int& x, int& y);

    // ---- Posting input (the session opens on the first post) ----

    // Opens the session now, without posting: on this compositor a seat has a keyboard, and
    // windows a keyboard focus (AT-SPI's active and focused states), only while one runs. Through
    // the portal this shows the person its dialog and waits for the answer; once refused, or once
    // a portal session has ended, it is not asked again (false with error).
    bool openInputSession(std::string& error);

    // Holds exactly the modifier keys that stand for flags (Command is Control, as on X11).
    bool holdModifiers(uint64_t flags, std::string& error);
    bool key(uint32_t evdevCode, bool pressed, std::string& error);
    // The pointer to a point counted from the primary monitor's top-left, on any monitor
    // (RemoteInput::moveTo).
    bool moveTo(double x, double y, std::string& error);
    bool button(uint32_t evdevButton, bool pressed, std::string& error);
    // Wheel clicks: positive vertical scrolls up, positive horizontal left (the X11 backend's sense).
    bool scroll(int vertical, int horizontal, std::string& error);
    bool buttonHeld() const;
    // Types UTF-8 text exactly into what has the keyboard focus (RemoteInput::typeText: keys for
    // what the layout has, a paste through the session's clipboard for the rest, the person's
    // clipboard given back). False with error, posting nothing, for text it cannot type.
    bool typeText(const std::string& utf8, std::string& error);
    // Releases whatever the session holds and ends it; from any thread, once at the end.
    void releaseInput();

    // ---- The person's input ----

    // Starts watching; input before now counts as seen.
    void watchPerson();
    // Someone else's input arrived since the later of the watch's start and our last post; none
    // when not watching or the idle monitor does not answer.
    std::optional<bool> personMoved();

    // ---- Capture ----

    // The application's shown windows that meet the global rectangle, composed back to front and
    // scaled to width x height into cairo ARGB32 pixels (premultiplied, native-endian words), rows
    // stride bytes apart. Streams of windows that are gone are ended. listed: the windows as just
    // listed, front to back (null: listed here). Through the portal, whose one stream is the
    // monitor's, the application's windows are cut out of it and whatever other windows cover
    // them is black. False with error set.
    bool captureApp(pid_t pid, double x, double y, double w, double h, int width, int height,
                    std::vector<uint8_t>& pixels, int& stride, std::string& error,
                    const std::vector<shellwindows::Window>* listed = nullptr);

    // ---- Accessibility ----

    // The deepest accessible object at a global point; null when none or it cannot be asked.
    atspi::Ref objectAt(int x, int y);

private:
    bool openInput(std::string& error);
    void notePost();
    bool captureFromMonitor(pid_t pid, const std::vector<shellwindows::Window>& listed, cairo_t* cr,
                            std::string& error);

    GDBusConnection* Bus = nullptr;
    std::string Address;
    mutable std::recursive_mutex InputLock;  // the remote session and what it holds
    std::unique_ptr<RemoteInput> Input;      // openInput
    std::vector<uint32_t> ModifiersHeld;     // holdModifiers; evdev codes, press order
    bool InputReleased = false;              // releaseInput: nothing is posted after
    std::mutex CastLock;                     // Cast's creation against notePost's reading it
    std::unique_ptr<ScreenCast> Cast;        // captureApp, on first use
    std::set<uint64_t> Streamed;             // window ids whose streams Cast keeps
    std::unique_ptr<personinput::Watch> Watch;
    bool PortalChosen = false;        // choosePortal
    std::optional<bool> InputPortal;  // inputThroughPortal, once decided
    std::optional<bool> CastPortal;   // captureThroughPortal, once decided
    bool PortalAsked = false;         // openInput: the portal's dialog was shown once
    std::string TokenFile;            // open: where the screen-cast restore token is kept
};
