// Posting input on GNOME on Wayland through the compositor's remote-desktop interface
// (org.gnome.Mutter.RemoteDesktop on the session bus). One session is kept for the program's life:
// its virtual keyboard is made by the first key a session posts, which is lost, so the session is
// warmed up with one modifier press when it opens; absolute pointer moves need a screen-cast
// stream of the monitor, which the session records (and nobody reads). Whatever it holds pressed
// is released when it closes. Text is typed exactly, also what the layout lacks (text-typing.cpp).
//
// The same session may come from the desktop portal instead (portal-input.cpp), for a compositor
// that refuses its own interface to ordinary programs or a person who chose the portal: its start
// shows the person the portal's dialog (what to share, and whether to allow remote interaction),
// each time, since the portal (1.16) keeps no consent for remote desktop; its posts are the same
// calls on the portal, addressed by the session's handle. The portal has no clipboard for remote
// desktop, so there text the layout lacks cannot be typed.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sessionclipboard {
class Clipboard;
}

class RemoteInput {
public:
    RemoteInput();
    ~RemoteInput();
    RemoteInput(const RemoteInput&) = delete;
    RemoteInput& operator=(const RemoteInput&) = delete;

    // Opens a session on the session bus at address ("" for this process's session bus), on a
    // connection of its own (the compositor takes later calls only from the name that created the
    // session, and ends the session when that name goes). False with error set; nothing is left
    // open then.
    bool open(const std::string& address, std::string& error);
    // Opens the session through the desktop portal instead, asking the person: keyboard and
    // pointer, and the primary monitor for absolute moves (it waits for the person's answer, up to
    // portalbus::ConsentTimeout). False with error set; refused is set when the person said no or
    // allowed the screen without remote interaction (no keyboard and pointer).
    bool openThroughPortal(const std::string& address, std::string& error, bool& refused);
    bool isOpen() const { return Bus != nullptr; }
    bool throughPortal() const { return Portal; }
    bool buttonsHeld() const { return !ButtonsDown.empty(); }
    // A key by its evdev code (linux/input-event-codes.h), pressed or released.
    bool key(uint32_t evdevCode, bool pressed, std::string& error);
    // The pointer to a point counted from the primary monitor's top-left, in pixels. A point beyond
    // that monitor reaches the monitor there: the compositor places the point by the stream's
    // monitor without keeping it inside (measured on mutter 43 with a monitor to its right).
    bool moveTo(double x, double y, std::string& error);
    // A pointer button by its evdev code (BTN_LEFT is 0x110), pressed or released.
    bool button(uint32_t evdevButton, bool pressed, std::string& error);
    // Wheel clicks on one axis (0: vertical, 1: horizontal); positive steps scroll down or right.
    bool scroll(uint32_t axis, int steps, std::string& error);
    // A key by the keysym it types, pressed or released; the compositor finds it in the active
    // layout and holds Shift itself when the keysym needs it, and drops (with no error) a keysym
    // the layout lacks.
    bool keysym(uint32_t keysym, bool pressed, std::string& error);
    // Types UTF-8 text exactly into what has the keyboard focus. What the layout has goes as keys
    // (the layout read from this process's Wayland display); a stretch with a character it lacks is
    // pasted through the session's clipboard, and the person's clipboard is given back afterwards
    // (see text-typing.cpp for what of it outlives the session). False with error, posting
    // nothing, for text that is not UTF-8 or holds a control character other than a line break or
    // a tab, or when the person's clipboard cannot be kept to give it back; false with error also
    // when the focused window does not take a paste.
    bool typeText(const std::string& utf8, std::string& error);
    // Releases every key and button it holds pressed, then ends the session. Safe to call twice.
    void close();

private:
    bool call(const std::string& path, const char* interface, const char* method, GVariant* args, const char* replyType,
              GVariant** reply, std::string& error);
    bool notify(const char* method, GVariant* args, std::string& error);
    bool warmUp(std::string& error);
    bool waitForStream(std::string& error);
    bool capsLocked();
    bool typeKeys(const std::vector<uint32_t>& keysyms, std::string& error);
    bool paste(const std::string& text, std::string& error);

    GDBusConnection* Bus = nullptr;  // open; our own connection, closed by close
    std::string RemoteSession;       // the remote-desktop session's object path
    std::string Stream;              // the monitor's screen-cast stream's object path
    bool Portal = false;             // the session is the portal's (RemoteSession is its handle)
    uint32_t PortalNode = 0;         // the portal's monitor stream, for absolute moves
    std::set<uint32_t> KeysDown;     // key; what close releases
    std::set<uint32_t> ButtonsDown;  // button; what close releases
    std::set<uint32_t> KeysymsDown;  // keysym; what close releases
    // typeText, at its first paste; serves what we put on the clipboard until close.
    std::unique_ptr<sessionclipboard::Clipboard> Clipboard;
};
