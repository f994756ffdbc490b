// Typing text exactly on GNOME on Wayland. The compositor's keysym input drops, without an error,
// every keysym the active layout lacks (mutter 43 logs "No keycode found"), so the layout is read
// first (compositor-keymap.h) and what it lacks is pasted: our text offered on the session's
// clipboard, Ctrl+V, and the person's clipboard offered back, every type of it byte for byte.
// While the session lives we serve those contents; when it ends the compositor keeps its own copy
// of their UTF-8 text only (as it does for any client that quits owning the clipboard), so other
// types the person had copied (HTML, images) are gone once the program ends: the interface has no
// way to hand them back to their first owner. A clipboard that held
// nothing cannot be left empty through the session's interface (the compositor would keep our text,
// possibly a password): it is given back holding empty text.
// A temporary layout was not taken: mutter 43 sets layouts only from the desktop's own settings
// (visible to the person, and no layout has every character), and GTK's Ctrl+Shift+U entry
// reaches GTK applications only.
#include "compositor-keymap.h"
#include "remote-input.h"
#include "session-clipboard.h"
#include "text-runs.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <unordered_set>

using sessionclipboard::Contents;

static const char* const Utf8Text = "text/plain;charset=utf-8";
// A GTK 3 entry asked for the text 10 ms after Ctrl+V (measured); a busy client gets longer.
static const double PasteTimeout = 3;
// What a person's clipboard may hold for us to keep and give back; more is refused, not lost.
static const size_t ClipboardLimit = size_t(64) << 20;
// A transfer answered is not yet a paste received: the compositor relays the text to the client
// after we finish, and a new clipboard owner cancels the relay (a paste followed by the person's
// clipboard 1 ms later never arrived, in about one run in three on a loaded machine); and the
// client reads it while its next key events are already queued. So after a paste nothing is
// posted or offered for this long.
static const gulong PasteSettleUs = 50000;

// The deprecated CapsLockState property of the session; off when it cannot be read.
bool RemoteInput::capsLocked()
{
    if (Portal)
        return false;  // the portal does not say; the keymap's plain and shifted levels are read
    GVariant* reply = nullptr;
    std::string ignored;
    if (!call(RemoteSession, "org.freedesktop.DBus.Properties", "Get",
              g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "CapsLockState"), "(v)", &reply, ignored))
        return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

// The last keymap read and what it types: compiling a keymap takes most of the 30 ms a short
// text cost (measured), and the keymap seldom changes between texts.
static std::string LastKeymap;                     // readTypeable
static bool LastCapsLocked;                        // readTypeable
static std::unordered_set<uint32_t> LastTypeable;  // readTypeable

// The keysyms the active layout types, from the keymap the compositor gives Wayland clients.
static bool readTypeable(bool capsLocked, std::unordered_set<uint32_t>& typeable, std::string& error)
{
    std::string text;
    if (!compositorkeymap::readKeymapText("", text, error))
        return error = "cannot read the keyboard layout: " + error, false;
    if (text == LastKeymap && capsLocked == LastCapsLocked && !LastKeymap.empty())
        return typeable = LastTypeable, true;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    xkb_keymap* keymap = context ? xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                              XKB_KEYMAP_COMPILE_NO_FLAGS)
                                 : nullptr;
    if (keymap) {
        typeable = LastTypeable = compositorkeymap::typeableKeysyms(keymap, capsLocked);
        LastKeymap = text;
        LastCapsLocked = capsLocked;
    } else
        error = "cannot read the keyboard layout: the compositor's keymap does not compile";
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return keymap != nullptr;
}

bool RemoteInput::typeKeys(const std::vector<uint32_t>& keysyms, std::string& error)
{
    for (uint32_t k : keysyms)
        if (!keysym(k, true, error) || !keysym(k, false, error))
            return false;
    return true;
}

// One paste of text, the person's clipboard already kept: ours offered, Ctrl+V, and the focused
// client's request for it answered.
bool RemoteInput::paste(const std::string& text, std::string& error)
{
    if (!Clipboard->offer(Contents{{Utf8Text, text}}, error))
        return false;
    unsigned since = Clipboard->transfers();
    // Ctrl+V by key position: shortcuts match the key whatever the active layout calls it.
    bool sent = key(KEY_LEFTCTRL, true, error) && key(KEY_V, true, error) && key(KEY_V, false, error) &&
                key(KEY_LEFTCTRL, false, error);
    if (sent && !Clipboard->waitForTransfer(since, PasteTimeout))
        return error = "the focused window did not take the pasted text", false;
    if (sent)
        g_usleep(PasteSettleUs);
    return sent;
}

bool RemoteInput::typeText(const std::string& utf8, std::string& error)
{
    if (!Bus)
        return error = "no remote-desktop session", false;
    std::unordered_set<uint32_t> typeable;
    std::vector<textruns::Run> runs;
    if (!readTypeable(capsLocked(), typeable, error) ||
        !textruns::planRuns(
            utf8, [&](uint32_t k) { return typeable.count(k) > 0; }, runs, error))
        return false;
    bool pastes = false;
    for (const auto& run : runs)
        pastes = pastes || run.paste;
    // The person's clipboard is kept before anything is posted, so a clipboard that cannot be
    // kept stops the typing before it starts.
    Contents person;
    if (pastes && Portal)
        return error = "the desktop portal has no clipboard for remote desktop: text the layout lacks cannot be typed",
               false;
    if (pastes) {
        if (!Clipboard)
            Clipboard = std::make_unique<sessionclipboard::Clipboard>();
        if (!Clipboard->started() && !Clipboard->start(Bus, RemoteSession, error))
            return false;
        if (!Clipboard->read(person, ClipboardLimit, error))
            return error = "cannot keep the clipboard to give it back: " + error, false;
    }
    bool ok = true;
    for (size_t i = 0; ok && i < runs.size(); i++) {
        ok = runs[i].paste ? paste(runs[i].text, error) : typeKeys(runs[i].keysyms, error);
    }
    std::string why;
    if (pastes && !Clipboard->offer(person.empty() ? Contents{{Utf8Text, ""}} : person, why) && ok)
        return error = "the clipboard could not be given back: " + why, false;
    return ok;
}
