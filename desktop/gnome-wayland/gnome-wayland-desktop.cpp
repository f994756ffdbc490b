// The desktop on GNOME on Wayland in the programs' terms; see gnome-wayland-desktop.h.
#include "gnome-wayland-desktop.h"

#include "accessible-places.h"
#include "input.h"
#include "mutter-bus.h"
#include "person-input.h"
#include "portal-bus.h"
#include "remote-input.h"
#include "restore-token.h"
#include "screen-cast.h"

#include <X11/keysym.h>
#include <cairo.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

GnomeWaylandDesktop::GnomeWaylandDesktop() = default;

GnomeWaylandDesktop::~GnomeWaylandDesktop()
{
    releaseInput();
    Watch.reset();
    Cast.reset();
    if (Bus)
        g_object_unref(Bus);
}

bool GnomeWaylandDesktop::open(const std::string& address, std::string& error)
{
    GError* e = nullptr;
    Address = address;
    if (address.empty())
        Bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    else
        Bus =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &e);
    if (!Bus) {
        error = std::string("no session bus: ") + (e ? e->message : "unknown error");
        if (e)
            g_error_free(e);
        return false;
    }
    TokenFile = restoretoken::path();
    return true;
}

// ---- what may be done, and by which path ----

static bool nameHasOwner(GDBusConnection* bus, const char* name)
{
    if (!bus)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (!reply)
        return false;
    gboolean owned = false;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Monitors and the pointer came with the service's second version.
bool GnomeWaylandDesktop::extensionAnswers() { return Bus && shellwindows::version(Bus) >= 2; }

bool GnomeWaylandDesktop::portalChosenInEnvironment()
{
    const char* chosen = getenv("KRELVO_ULMORA_GNOME_PORTAL");
    return chosen && !strcmp(chosen, "1");
}

// The compositor's own session is tried first and kept when it opens; only a refusal (or its
// absence) sends input to the portal, not any other failure.
bool GnomeWaylandDesktop::inputThroughPortal()
{
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    if (!InputPortal && PortalChosen)
        InputPortal = true;
    if (!InputPortal && Bus) {
        std::string error;
        InputPortal = false;
        if (!openInput(error))
            InputPortal = portalbus::refusedByCompositor(error);
    }
    return InputPortal.value_or(false);
}

// A screen-cast session of the compositor is made and stopped at once: its creation is what a
// compositor that keeps the interface to itself refuses.
bool GnomeWaylandDesktop::captureThroughPortal()
{
    if (!CastPortal && PortalChosen)
        CastPortal = true;
    if (!CastPortal && Bus) {
        GVariant* reply = nullptr;
        std::string error;
        bool made = mutterbus::call(Bus, "/org/gnome/Mutter/ScreenCast", mutterbus::ScreenCastName, "CreateSession",
                                    g_variant_new_parsed("(@a{sv} {},)"), "(o)", &reply, error);
        if (made)
            mutterbus::call(Bus, mutterbus::pathFrom(reply), mutterbus::ScreenCastSessionInterface, "Stop", nullptr,
                            nullptr, nullptr, error);
        CastPortal = !made && portalbus::refusedByCompositor(error);
    }
    return CastPortal.value_or(false);
}

bool GnomeWaylandDesktop::canPost()
{
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    if (!Bus)
        return false;
    if (inputThroughPortal()) {
        uint32_t both = portalbus::Keyboard | portalbus::Pointer;
        return portalbus::version(Bus, portalbus::RemoteDesktopInterface) >= 1 &&
               (portalbus::property(Bus, portalbus::RemoteDesktopInterface, "AvailableDeviceTypes") & both) == both;
    }
    std::string error;
    return openInput(error);
}

bool GnomeWaylandDesktop::canCapture()
{
    if (captureThroughPortal())
        return portalbus::version(Bus, portalbus::ScreenCastInterface) >= 4 &&
               portalbus::screenCastTokenKnown(Bus, restoretoken::read(TokenFile));
    return nameHasOwner(Bus, mutterbus::ScreenCastName);
}

bool GnomeWaylandDesktop::requestCapture()
{
    if (!Bus)
        return false;
    if (!captureThroughPortal())
        return canCapture();
    if (portalbus::version(Bus, portalbus::ScreenCastInterface) < 4)
        return false;
    // Allowed without "Remember this selection" ticked, the cast keeps no consent: serving would
    // be refused, so only a kept token counts.
    ScreenCast cast;
    std::string error;
    bool refused = false;
    return cast.openThroughPortal(Address, TokenFile, true, error, refused) && canCapture();
}

// ---- applications and windows ----

bool GnomeWaylandDesktop::windows(std::vector<shellwindows::Window>& out, std::string& error)
{
    out.clear();
    if (!Bus)
        return error = "no session bus", false;
    return shellwindows::listWindows(Bus, out, error);
}

// A window a person could pick in the window switcher makes its process an ordinary application.
static bool isRegular(const shellwindows::Window& w)
{
    return w.type == "normal" || w.type == "dialog" || w.type == "modal_dialog";
}

std::vector<apps::AppEntry> GnomeWaylandDesktop::runningApps()
{
    std::vector<apps::AppEntry> entries;
    std::vector<shellwindows::Window> listed;
    std::string error;
    if (!windows(listed, error))
        return entries;
    pid_t front = frontmostPid();
    for (const shellwindows::Window& w : listed) {
        if (w.pid <= 0 || !w.shown)
            continue;
        auto same = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.pid == w.pid; });
        if (same != entries.end()) {
            same->regular = same->regular || isRegular(w);
            continue;
        }
        // A Wayland client's app id is its application id (GTK's is the GApplication id); the
        // desktop file the shell matched names it best when there is one.
        identity::Facts facts = apps::processFacts(w.pid);
        facts.windowClass = w.wmClass;
        if (!w.appId.empty())
            facts.gtkApplicationId = w.appId.substr(0, w.appId.rfind(".desktop"));
        else if (!w.xwayland)
            facts.gtkApplicationId = w.wmClass;
        entries.push_back(apps::describe(facts, isRegular(w)));
        entries.back().active = w.pid == front;
    }
    return entries;
}

pid_t GnomeWaylandDesktop::frontmostPid()
{
    shellwindows::Focus focus;
    std::string error;
    return Bus && shellwindows::readFocus(Bus, focus, error) ? focus.pid : 0;
}

bool GnomeWaylandDesktop::activate(pid_t pid)
{
    std::vector<shellwindows::Window> listed;
    std::string error;
    if (!windows(listed, error))
        return false;
    for (const shellwindows::Window& w : listed)
        if (w.pid == pid && (w.shown || w.minimized) && isRegular(w)) {
            bool focused = false;
            return shellwindows::activate(Bus, w.id, focused, error);
        }
    return false;
}

std::vector<shellwindows::Monitor> GnomeWaylandDesktop::monitors()
{
    std::vector<shellwindows::Monitor> out;
    std::string error;
    if (Bus)
        shellwindows::listMonitors(Bus, out, error);
    return out;
}

bool GnomeWaylandDesktop::pointer(int& x, int& y)
{
    std::string error;
    return Bus && shellwindows::pointer(Bus, x, y, error);
}

// ---- posting ----

bool GnomeWaylandDesktop::openInput(std::string& error)
{
    if (InputReleased)
        return error = "input was given back", false;
    if (Input && Input->isOpen())
        return true;
    if (InputPortal.value_or(false)) {
        // The person is asked once; after a refusal, or after they ended the session from the
        // shell's sharing indicator, posts answer an error rather than show the dialog again.
        if (PortalAsked)
            return error = "the person has not allowed remote interaction through the portal", false;
        PortalAsked = true;
        Input = std::make_unique<RemoteInput>();
        bool refused = false;
        if (Input->openThroughPortal(Address, error, refused))
            return true;
        Input.reset();
        error = "the portal's remote-desktop session did not open: " + error;
        return false;
    }
    Input = std::make_unique<RemoteInput>();
    if (Input->open(Address, error))
        return true;
    Input.reset();
    error = "the compositor's remote-desktop session did not open: " + error;
    return false;
}

bool GnomeWaylandDesktop::openInputSession(std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    inputThroughPortal();
    return openInput(error);
}

// The compositor has answered the post when this runs: the person's watch counts from here.
void GnomeWaylandDesktop::notePost()
{
    if (Watch)
        Watch->notePost();
    std::lock_guard<std::mutex> lock(CastLock);
    if (Cast)
        Cast->noteAction();
}

// The keys that stand for the flags are decided once for both backends (Command is Control):
// here as the evdev codes of those left-hand keys.
static std::vector<uint32_t> modifierCodes(uint64_t flags)
{
    std::vector<uint32_t> codes;
    for (unsigned long keysym : x11::modifierKeysyms(flags))
        codes.push_back(keysym == XK_Control_L ? KEY_LEFTCTRL : keysym == XK_Alt_L ? KEY_LEFTALT : KEY_LEFTSHIFT);
    return codes;
}

bool GnomeWaylandDesktop::holdModifiers(uint64_t flags, std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    std::vector<uint32_t> wanted = modifierCodes(flags);
    if (wanted.empty() && ModifiersHeld.empty())
        return true;
    if (!openInput(error))
        return false;
    for (size_t i = ModifiersHeld.size(); i-- > 0;)
        if (std::find(wanted.begin(), wanted.end(), ModifiersHeld[i]) == wanted.end()) {
            if (!Input->key(ModifiersHeld[i], false, error))
                return false;
            ModifiersHeld.erase(ModifiersHeld.begin() + long(i));
        }
    for (uint32_t code : wanted)
        if (std::find(ModifiersHeld.begin(), ModifiersHeld.end(), code) == ModifiersHeld.end()) {
            if (!Input->key(code, true, error))
                return false;
            ModifiersHeld.push_back(code);
        }
    notePost();
    return true;
}

bool GnomeWaylandDesktop::key(uint32_t evdevCode, bool pressed, std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    bool ok = openInput(error) && Input->key(evdevCode, pressed, error);
    notePost();
    return ok;
}

bool GnomeWaylandDesktop::moveTo(double x, double y, std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    bool ok = openInput(error) && Input->moveTo(x, y, error);
    notePost();
    return ok;
}

bool GnomeWaylandDesktop::button(uint32_t evdevButton, bool pressed, std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    bool ok = openInput(error) && Input->button(evdevButton, pressed, error);
    notePost();
    return ok;
}

bool GnomeWaylandDesktop::typeText(const std::string& utf8, std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    bool ok = openInput(error) && Input->typeText(utf8, error);
    notePost();
    return ok;
}

bool GnomeWaylandDesktop::buttonHeld() const
{
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    return Input && Input->buttonsHeld();
}

bool GnomeWaylandDesktop::scroll(int vertical, int horizontal, std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    bool ok = openInput(error) && (vertical == 0 || Input->scroll(0, -vertical, error)) &&
              (horizontal == 0 || Input->scroll(1, -horizontal, error));
    notePost();
    return ok;
}

void GnomeWaylandDesktop::releaseInput()
{
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    InputReleased = true;
    ModifiersHeld.clear();
    if (Input)
        Input->close();
}

// ---- the person ----

void GnomeWaylandDesktop::watchPerson()
{
    if (Bus && !Watch)
        Watch = std::make_unique<personinput::Watch>(Bus);
}

std::optional<bool> GnomeWaylandDesktop::personMoved()
{
    std::string error;
    return Watch ? Watch->poll(error) : std::nullopt;
}

// ---- capture ----

static bool meets(const shellwindows::Rect& r, double x, double y, double w, double h)
{
    return r.x < x + w && x < r.x + r.width && r.y < y + h && y < r.y + r.height;
}

// One stream image onto the canvas: source rectangle (global) scaled onto width x height.
static void compose(cairo_t* cr, const screencast::Image& image)
{
    cairo_surface_t* src = cairo_image_surface_create_for_data(const_cast<unsigned char*>(image.pixels.data()),
                                                               image.alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                                               image.width, image.height, image.width * 4);
    cairo_set_source_surface(cr, src, image.x, image.y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_surface_destroy(src);
}

bool GnomeWaylandDesktop::captureApp(pid_t pid, double x, double y, double w, double h, int width, int height,
                                     std::vector<uint8_t>& pixels, int& stride, std::string& error,
                                     const std::vector<shellwindows::Window>* justListed)
{
    if (width <= 0 || height <= 0 || w <= 0 || h <= 0 || width > 16384 || height > 16384)
        return error = "bad capture size", false;
    std::vector<shellwindows::Window> ownList;
    if (!justListed && !windows(ownList, error))
        return false;
    const std::vector<shellwindows::Window>& listed = justListed ? *justListed : ownList;
    if (!Cast) {
        auto cast = std::make_unique<ScreenCast>();
        bool refused = false;
        if (captureThroughPortal() ? !cast->openThroughPortal(Address, TokenFile, false, error, refused)
                                   : !cast->open(Address, "", error))
            return false;
        std::lock_guard<std::mutex> lock(CastLock);
        Cast = std::move(cast);
    }
    // Streams of windows that are no longer listed end here: the compositor ended them anyway.
    for (auto it = Streamed.begin(); it != Streamed.end();) {
        bool listedNow = std::any_of(listed.begin(), listed.end(), [&](auto& l) { return l.id == *it; });
        if (!listedNow)
            Cast->dropWindow(*it);
        it = listedNow ? std::next(it) : Streamed.erase(it);
    }
    stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    pixels.assign(size_t(stride) * size_t(height), 0);
    cairo_surface_t* dst =
        cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, width, height, stride);
    cairo_t* cr = cairo_create(dst);
    cairo_scale(cr, width / w, height / h);
    cairo_translate(cr, -x, -y);
    bool ok = true;
    screencast::Image image;
    // A portal cast that ended, most likely stopped by the person from the shell's sharing
    // indicator, is not started again behind their back: its captures answer an error from then on.
    if (Cast->throughPortal())
        ok = captureFromMonitor(pid, listed, cr, error);
    for (auto it = listed.rbegin(); ok && !Cast->throughPortal() && it != listed.rend(); ++it) {
        if (it->pid != pid || !it->shown || !meets(it->buffer, x, y, w, h))
            continue;
        Streamed.insert(it->id);
        ok = Cast->captureWindow(*it, image, error);
        if (ok)
            compose(cr, image);
    }
    cairo_destroy(cr);
    cairo_surface_flush(dst);
    cairo_surface_destroy(dst);
    return ok;
}

static void clipTo(cairo_t* cr, const shellwindows::Rect& r)
{
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
}

// The monitor's frame holds other windows too. Back to front, each of the application's windows
// is painted from it within its frame, and each other window in front of one of them is painted
// black within the application's frames, shadows included (its buffer): what covers the
// application never shows, and a window of the application in front of it shows again.
bool GnomeWaylandDesktop::captureFromMonitor(pid_t pid, const std::vector<shellwindows::Window>& listed, cairo_t* cr,
                                             std::string& error)
{
    screencast::Image image;
    if (!Cast->captureMonitor(image, error))
        return false;
    std::vector<const shellwindows::Window*> targets;
    for (const shellwindows::Window& w : listed)
        if (w.pid == pid && w.shown)
            targets.push_back(&w);
    bool targetBehind = false;
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        if (!it->shown || it->type == "desktop")
            continue;
        if (it->pid == pid) {
            cairo_save(cr);
            clipTo(cr, it->frame);
            compose(cr, image);
            cairo_restore(cr);
            targetBehind = true;
        } else if (targetBehind) {
            for (const shellwindows::Window* t : targets) {
                cairo_save(cr);
                clipTo(cr, t->frame);
                clipTo(cr, it->buffer);
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_paint(cr);
                cairo_restore(cr);
            }
        }
    }
    return true;
}

// ---- accessibility ----

atspi::Ref GnomeWaylandDesktop::objectAt(int x, int y)
{
    std::string error;
    return Bus ? accessibleplaces::objectAt(Bus, x, y, error) : nullptr;
}
