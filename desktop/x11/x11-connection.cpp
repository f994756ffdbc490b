// The X connection: atoms interned once, the extensions the backend relies on, property readers,
// and the process-wide error handlers (a vanished window is normal; a lost server ends quietly).
#include "x11.h"

#include <glib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace x11 {

static const char* const AtomNames[AtomCount] = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_WINDOW_OPACITY",
    "_GTK_APPLICATION_ID",
    "_GTK_FRAME_EXTENTS",
    "WM_STATE",
    "UTF8_STRING",
    "_NET_WM_NAME",
};

static std::atomic<unsigned long> ExpectedErrors;    // onXError; read by the counters
static std::atomic<unsigned long> UnexpectedErrors;  // onXError; read by the counters
static std::atomic<unsigned long> AccessErrors;      // onXError; read by accessErrorCount
// The same, of this thread's connections only: a thread that checks one of its own requests is
// not misled by another thread's errors meanwhile.
static thread_local unsigned long ThreadUnexpectedErrors, ThreadAccessErrors, ThreadExpectedErrors;
static void (*ServerLost)();              // setServerLostHandler; read by onXIOError
static std::once_flag HandlersInstalled;  // openConnection

// Windows come and go between our requests: a window (or its pixmap) vanishing mid-walk, or
// being unmapped when Composite names its pixmap (BadMatch), is expected and ignored.
static int onXError(Display*, XErrorEvent* e)
{
    // A refused grab: the probe that asked reads the count.
    if (e->error_code == BadAccess) {
        AccessErrors++;
        ThreadAccessErrors++;
        return 0;
    }
    bool vanished = e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch ||
                    e->error_code == BadPixmap;
    (vanished ? ExpectedErrors : UnexpectedErrors)++;
    (vanished ? ThreadExpectedErrors : ThreadUnexpectedErrors)++;
    return 0;
}

static int onXIOError(Display*)
{
    if (ServerLost)
        ServerLost();
    _exit(0);
}

void setServerLostHandler(void (*onLost)()) { ServerLost = onLost; }

unsigned long expectedErrorCount() { return ExpectedErrors; }

unsigned long unexpectedErrorCount() { return UnexpectedErrors; }

unsigned long accessErrorCount() { return AccessErrors; }

unsigned long refusedOnThisThread() { return ThreadUnexpectedErrors + ThreadAccessErrors; }

unsigned long mismatchesOnThisThread() { return ThreadExpectedErrors; }

// A connection through a local socket: the only kind whose server can share memory with us.
static bool throughLocalSocket(Display* dpy)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(ConnectionNumber(dpy), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           address.ss_family == AF_UNIX;
}

static void checkExtensions(Connection& c)
{
    int event, error, major = 0, minor = 0;
    c.hasComposite = XCompositeQueryExtension(c.dpy, &event, &error) && XCompositeQueryVersion(c.dpy, &major, &minor) &&
                     (major > 0 || minor >= 2);
    c.hasShm = throughLocalSocket(c.dpy) && XShmQueryExtension(c.dpy);
    major = minor = 0;
    c.hasXRes = XResQueryExtension(c.dpy, &event, &error) && XResQueryVersion(c.dpy, &major, &minor) &&
                (major > 1 || minor >= 2);
    major = minor = 0;
    c.hasRandr =
        XRRQueryExtension(c.dpy, &event, &error) && XRRQueryVersion(c.dpy, &major, &minor) && (major > 1 || minor >= 5);
}

bool openConnection(Connection& c, const char* displayName)
{
    std::call_once(HandlersInstalled, [] {
        XInitThreads();
        XSetErrorHandler(onXError);
        XSetIOErrorHandler(onXIOError);
    });
    c.dpy = XOpenDisplay(displayName);
    if (!c.dpy)
        return false;
    c.root = DefaultRootWindow(c.dpy);
    XInternAtoms(c.dpy, const_cast<char**>(AtomNames), AtomCount, False, c.atoms);
    checkExtensions(c);
    return true;
}

void closeConnection(Connection& c)
{
    if (c.dpy)
        XCloseDisplay(c.dpy);
    c.dpy = nullptr;
    c.clientsOfFrames.clear();
}

std::vector<unsigned long> cardinals(const Connection& c, ::Window w, AtomId property, Atom type)
{
    Atom actual;
    int format = 0;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(c.dpy, w, c.atoms[property], 0, 4096, False, type, &actual, &format, &count, &after,
                           &data) != Success)
        return values;
    // Format-32 data arrives as longs in Xlib, whatever the size of long.
    if (data && actual == type && format == 32)
        values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data)
        XFree(data);
    return values;
}

std::optional<unsigned long> cardinal(const Connection& c, ::Window w, AtomId property, Atom type)
{
    std::vector<unsigned long> values = cardinals(c, w, property, type);
    if (values.empty())
        return std::nullopt;
    return values[0];
}

std::optional<std::string> utf8Text(const Connection& c, ::Window w, AtomId property)
{
    Atom actual;
    int format = 0;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.dpy, w, c.atoms[property], 0, 1024, False, AnyPropertyType, &actual, &format, &count,
                           &after, &data) != Success)
        return std::nullopt;
    std::optional<std::string> text;
    std::string_view bytes(reinterpret_cast<char*>(data), data ? count : 0);
    if (data && format == 8 && actual == c.atoms[Utf8String])
        text = std::string(bytes);
    else if (data && format == 8 && actual == XA_STRING)
        text = stringText(bytes);
    if (data)
        XFree(data);
    return text;
}

std::string stringText(std::string_view latin1)
{
    if (g_utf8_validate(latin1.data(), static_cast<gssize>(latin1.size()), nullptr))
        return std::string(latin1);
    std::string utf8;
    utf8.reserve(latin1.size());
    for (char byte : latin1) {
        auto c = static_cast<unsigned char>(byte);
        if (c < 0x80) {
            utf8 += byte;
            continue;
        }
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
    return utf8;
}

bool hasProperty(const Connection& c, ::Window w, AtomId property)
{
    Atom actual = None;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.dpy, w, c.atoms[property], 0, 0, False, AnyPropertyType, &actual, &format, &count, &after,
                           &data) != Success)
        return false;
    if (data)
        XFree(data);
    return actual != None;
}

}  // namespace x11
