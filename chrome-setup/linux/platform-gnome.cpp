// The setup helper's desktop part on GNOME on Wayland; see platform-gnome.h.
//
// There is no server grab on Wayland: nothing lets a client check the focus and post a key as one
// step nobody can come between. Each key (each character typed) is posted right after a check
// that the focus is still the browser's or its chooser's, one bus round trip of about a
// millisecond before the key; a window the person brings up inside that gap receives that one
// key. The check before the next key sees the change, posts nothing more, and the run's own focus
// check then ends it with focus_changed.
#include "platform-gnome.h"

#include <gio/gio.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "gnome-wayland-desktop.h"
#include "platform.h"
#include "session-kind.h"

namespace gnome {

static GnomeWaylandDesktop* Desktop;  // desktop: opened on first use, lives until the process ends
static std::once_flag Opened;
static void (*OnLost)();     // start
static uint32_t KeyPressed;  // keyDown: the key its up releases; 0 when it posted nothing

bool serves()
{
    static const bool gnome = sessionKindHere() == SessionKind::GnomeWayland;
    return gnome;
}

static void onBusClosed(GDBusConnection*, gboolean, GError*, gpointer)
{
    if (OnLost)
        OnLost();
}

static GnomeWaylandDesktop& desktop()
{
    std::call_once(Opened, [] {
        auto* d = new GnomeWaylandDesktop;
        std::string error;
        // Without a bus every answer is "nothing here": no window shows, nothing may be posted.
        if (d->open("", error)) {
            // The bus going away mid-run is the run's failure, reported, not a silent end.
            g_dbus_connection_set_exit_on_close(d->bus(), false);
            g_signal_connect(d->bus(), "closed", G_CALLBACK(onBusClosed), nullptr);
        }
        Desktop = d;
    });
    return *Desktop;
}

void start(void (*onLost)()) { OnLost = onLost; }

void giveBack()
{
    if (Desktop)
        Desktop->releaseInput();
}

// ---- windows and focus ----

static std::vector<shellwindows::Window> listed()
{
    std::vector<shellwindows::Window> windows;
    std::string error;
    desktop().windows(windows, error);
    return windows;
}

bool showsWindow(pid_t pid)
{
    for (const shellwindows::Window& w : listed())
        if (w.pid == pid && w.shown)
            return true;
    return false;
}

static std::optional<shellwindows::Focus> focus()
{
    GnomeWaylandDesktop& d = desktop();
    shellwindows::Focus f;
    std::string error;
    if (!d.bus() || !shellwindows::readFocus(d.bus(), f, error))
        return std::nullopt;
    return f;
}

unsigned long focusedWindow()
{
    auto f = focus();
    return f ? static_cast<unsigned long>(f->id) : 0;
}

static bool isDialogType(const std::string& type) { return type == "dialog" || type == "modal_dialog"; }

// Whether the process is a desktop portal's backend, which shows choosers for other applications.
static bool isPortalBackend(pid_t pid)
{
    std::error_code ignored;
    std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).filename();
    return exe.starts_with("xdg-desktop-portal-");
}

// Whether a portal's dialog was shown for the browser. The shell names the window a dialog is for
// when the portal could parent it: always for a browser on Wayland, which hands the portal an
// exported handle of its window. A browser on Xwayland hands it an X window, which a portal
// backend on Wayland cannot parent to, so its dialog names none; it is taken for the browser's
// only then, and the logic also demands it appear right after its own "Load unpacked" while its
// setup window is the browser's main one.
static bool shownForBrowser(const shellwindows::Window& dialog, const std::vector<shellwindows::Window>& windows,
                            pid_t browser)
{
    bool browserOnXwayland = false;
    for (const shellwindows::Window& w : windows) {
        if (dialog.transientFor != 0 && w.id == dialog.transientFor)
            return w.pid == browser;
        if (w.pid == browser && w.type == "normal")
            browserOnXwayland = w.xwayland;
    }
    return dialog.transientFor == 0 && browserOnXwayland;
}

// A dialog holding the focus that a desktop portal's backend shows for the browser.
std::optional<tree::DesktopDialog> focusedDialogFor(pid_t browser)
{
    auto f = focus();
    if (!f || f->id == 0 || f->pid <= 0 || f->pid == browser || browser <= 0 || !isPortalBackend(f->pid))
        return std::nullopt;
    const std::vector<shellwindows::Window> windows = listed();
    for (const shellwindows::Window& w : windows)
        if (w.id == f->id && (isDialogType(w.type) || w.type == "normal") && shownForBrowser(w, windows, browser))
            return tree::DesktopDialog{static_cast<unsigned long>(w.id), w.pid, w.title};
    return std::nullopt;
}

std::optional<std::string> focusedOwnDialog(pid_t pid)
{
    auto f = focus();
    if (!f || f->id == 0 || pid <= 0 || f->pid != pid)
        return std::nullopt;
    for (const shellwindows::Window& w : listed())
        if (w.id == f->id && isDialogType(w.type))
            return w.title;
    return std::nullopt;
}

pid_t frontmostPid() { return desktop().frontmostPid(); }

void activate(pid_t pid)
{
    std::string error;
    desktop().openInputSession(error);
    desktop().activate(pid);
}

// ---- keys ----

bool canPost()
{
    GnomeWaylandDesktop& d = desktop();
    return d.extensionAnswers() && d.canPost();
}

// The focus is on one of the browser's windows or on the dialog shown for it.
static bool focusHeldByBrowser()
{
    auto f = focus();
    if (!f || f->id == 0)
        return false;
    if (f->pid > 0 && f->pid == tree::followed())
        return true;
    unsigned long shown = tree::delegatedWindow();
    return shown && static_cast<unsigned long>(f->id) == shown;
}

void keyDown(uint32_t evdevCode, uint64_t flags)
{
    GnomeWaylandDesktop& d = desktop();
    std::string error;
    KeyPressed = 0;
    if (evdevCode == 0 || !focusHeldByBrowser())
        return;
    if (d.holdModifiers(flags, error) && d.key(evdevCode, true, error))
        KeyPressed = evdevCode;
    else
        d.holdModifiers(0, error);
}

void keyUp()
{
    GnomeWaylandDesktop& d = desktop();
    std::string error;
    if (KeyPressed)
        d.key(KeyPressed, false, error);
    KeyPressed = 0;
    d.holdModifiers(0, error);
}

void stroke(uint32_t evdevCode, uint64_t flags)
{
    keyDown(evdevCode, flags);
    keyUp();
}

// Each character goes exactly through the input session (keys for what the layout has, a paste
// for what it lacks, the person's clipboard given back), right after checking the browser still
// holds the focus. A text holding a control character is refused whole, before anything is posted:
// the session would press Return for a line break, which in the chooser would choose whatever was
// typed so far. The run's path check then ends the run with its error.
bool typeText(std::u16string_view text)
{
    std::vector<std::string> characters;
    for (size_t i = 0; i < text.size();) {
        size_t n = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) ? 2 : 1;
        gchar* utf8 =
            g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data() + i), glong(n), nullptr, nullptr, nullptr);
        if (!utf8)
            return false;
        characters.emplace_back(utf8);
        g_free(utf8);
        if (text[i] < 0x20 || text[i] == 0x7F)
            return false;
        i += n;
    }
    GnomeWaylandDesktop& d = desktop();
    std::string error;
    for (const std::string& c : characters)
        if (!focusHeldByBrowser() || !d.typeText(c, error))
            return false;
    return true;
}

}  // namespace gnome
