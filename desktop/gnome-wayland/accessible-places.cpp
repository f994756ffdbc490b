// Accessibility coordinates placed on the global screen; see accessible-places.h.
#include "accessible-places.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>

#include "atspi-internal.h"
#include "hit-test.h"

using atspi::adopt;
using atspi::extentsOf;
using atspi::request;
using atspi::skipped;
using atspi::takeText;

namespace accessibleplaces {

static std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

static int majorVersion(const std::string& version) { return std::atoi(version.c_str()); }

// Measured on GNOME Shell 43 with GTK 3.24, GTK 4.8, Qt 5.15 and Chromium with its Wayland
// backend. GTK names itself "gtk" (3) or "GTK" (4); Qt 6 and other toolkits were never measured.
std::optional<Origin> originOf(const std::string& toolkitName, const std::string& toolkitVersion, bool xwayland)
{
    if (xwayland)
        return Origin::Global;
    std::string name = lower(toolkitName);
    int major = majorVersion(toolkitVersion);
    if (name == "gtk" && major == 3)
        return Origin::Buffer;
    if ((name == "gtk" && major == 4) || (name == "qt" && major == 5) || name == "chromium")
        return Origin::Frame;
    return std::nullopt;
}

bool hitTestByExtents(const std::string& toolkitName, const std::string& toolkitVersion, bool xwayland)
{
    return !xwayland && lower(toolkitName) == "gtk" && majorVersion(toolkitVersion) == 4;
}

Point originPoint(const shellwindows::Window& window, Origin origin)
{
    switch (origin) {
    case Origin::Buffer:
        return {window.buffer.x, window.buffer.y};
    case Origin::Frame:
        return {window.frame.x, window.frame.y};
    case Origin::Global:
        break;
    }
    return {0, 0};
}

atspi::Box toGlobal(const atspi::Box& b, Point origin) { return {b.x + origin.x, b.y + origin.y, b.w, b.h}; }

Point toWindow(int globalX, int globalY, Point origin) { return {globalX - origin.x, globalY - origin.y}; }

// The rectangle whose size a top-level's extents have: the buffer for a toolkit counting from it
// on Wayland (GTK 3's top-level spans its shadows), the frame otherwise (through Xwayland GTK 3's
// top-level is its frame).
static const shellwindows::Rect& countedRect(const shellwindows::Window& w, Origin origin)
{
    return origin == Origin::Buffer && !w.xwayland ? w.buffer : w.frame;
}

static std::vector<size_t> keep(const std::vector<shellwindows::Window>& windows, const std::vector<size_t>& from,
                                const std::function<bool(const shellwindows::Window&)>& fits)
{
    std::vector<size_t> kept;
    for (size_t i : from)
        if (fits(windows[i]))
            kept.push_back(i);
    return kept;
}

std::optional<size_t> matchWindow(const std::vector<shellwindows::Window>& windows, const TopLevel& t, Origin origin,
                                  std::string& error)
{
    std::vector<size_t> all(windows.size());
    for (size_t i = 0; i < all.size(); i++)
        all[i] = i;
    std::vector<size_t> ofPid = keep(windows, all, [&](auto& w) { return t.pid > 0 && w.pid == t.pid && w.shown; });
    // A lone window of the process is it, whatever its title reads at the moment.
    std::vector<size_t> candidates =
        ofPid.size() == 1 ? ofPid : keep(windows, ofPid, [&](auto& w) { return w.title == t.title; });
    if (candidates.size() > 1)
        candidates = keep(windows, candidates, [&](auto& w) {
            const shellwindows::Rect& r = countedRect(w, origin);
            return std::abs(r.width - t.width) <= 2 && std::abs(r.height - t.height) <= 2;
        });
    if (candidates.size() == 1)
        return candidates[0];
    error = candidates.empty() ? "no_window" : "ambiguous_window";
    return std::nullopt;
}

// ---- on the desktop ----

static std::string toolkitText(AtspiAccessible* app, bool version)
{
    return takeText(request(app,
                            [&](GError** e) {
                                return version ? atspi_accessible_get_toolkit_version(app, e)
                                               : atspi_accessible_get_toolkit_name(app, e);
                            }))
        .value_or("");
}

// The object's top-level (the child of its application) and the application.
static bool topLevelOf(const atspi::Ref& object, atspi::Ref& top, atspi::Ref& app)
{
    top = object;
    for (int depth = 0; top && depth < 256; depth++) {
        atspi::Ref up = atspi::parent(top);
        if (!up)
            return false;
        if (atspi::role(up) == ATSPI_ROLE_APPLICATION)
            return app = up, true;
        top = up;
    }
    return false;
}

static TopLevel describe(const atspi::Ref& top, pid_t pid)
{
    TopLevel t;
    t.pid = pid;
    t.title = atspi::name(top).value_or("");
    if (std::optional<atspi::Box> box = extentsOf(top.get())) {
        t.width = box->w;
        t.height = box->h;
    }
    return t;
}

// The placement of one top-level among the listed windows.
static bool place(const std::vector<shellwindows::Window>& windows, const atspi::Ref& app, const atspi::Ref& top,
                  pid_t pid, Placement& placement, size_t* index, std::string& error)
{
    std::string name = toolkitText(app.get(), false), version = toolkitText(app.get(), true);
    std::optional<Origin> waylandOrigin = originOf(name, version, false);
    std::optional<size_t> at = matchWindow(windows, describe(top, pid), waylandOrigin.value_or(Origin::Frame), error);
    if (!at)
        return false;
    const shellwindows::Window& w = windows[*at];
    std::optional<Origin> origin = originOf(name, version, w.xwayland);
    if (!origin)
        return error = "unknown_toolkit: " + name + " " + version, false;
    placement = {w, *origin, originPoint(w, *origin), hitTestByExtents(name, version, w.xwayland)};
    if (index)
        *index = *at;
    return true;
}

bool placementOf(GDBusConnection* bus, const atspi::Ref& object, Placement& placement, std::string& error)
{
    if (!object)
        return error = "no_object", false;
    if (!atspi::start())
        return error = "no accessibility bus", false;
    atspi::Ref top, app;
    std::optional<pid_t> pid = atspi::pidOf(object);
    // A top-level not showing (a hidden dialog) has no place, even when its application has a
    // lone shown window that the match would take for it.
    if (!pid || !topLevelOf(object, top, app) || !atspi::hasState(top, ATSPI_STATE_SHOWING))
        return error = "no_window", false;
    std::vector<shellwindows::Window> windows;
    if (!shellwindows::listWindows(bus, windows, error))
        return false;
    return place(windows, app, top, *pid, placement, nullptr, error);
}

std::optional<atspi::Box> globalExtents(GDBusConnection* bus, const atspi::Ref& object, std::string& error)
{
    Placement placement;
    if (!placementOf(bus, object, placement, error))
        return std::nullopt;
    std::optional<atspi::Box> box = extentsOf(object.get());
    if (!box)
        return error = "no_extents", std::nullopt;
    return toGlobal(*box, placement.originPoint);
}

static bool inside(const shellwindows::Rect& r, int x, int y)
{
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The hit test by extents: the last visible child holding the point (the one drawn above its
// siblings), level by level. Visible, not showing: GTK 4.8 leaves its widgets' showing state unset
// below the top-level.
static atspi::Ref byExtentsAt(atspi::Ref current, Point p)
{
    for (int depth = 0; depth < 64; depth++) {
        atspi::Ref next;
        for (atspi::Ref& child : atspi::childrenOf(current.get())) {
            if (!atspi::hasStateIn(child.get(), ATSPI_STATE_VISIBLE))
                continue;
            std::optional<atspi::Box> box = extentsOf(child.get());
            if (box && atspi::contains(*box, p.x, p.y))
                next = child;
        }
        if (!next)
            break;
        current = next;
    }
    return current;
}

atspi::Ref objectAt(GDBusConnection* bus, int x, int y, std::string& error)
{
    error.clear();
    if (!atspi::start())
        return error = "no accessibility bus", nullptr;
    std::vector<shellwindows::Window> windows;
    if (!shellwindows::listWindows(bus, windows, error))
        return nullptr;
    // Front to back: the first shown window whose frame holds the point is the one a click there
    // reaches (GTK 3's shadows are outside its input region).
    auto front =
        std::find_if(windows.begin(), windows.end(), [&](auto& w) { return w.shown && inside(w.frame, x, y); });
    if (front == windows.end() || front->pid <= 0)
        return nullptr;
    size_t wanted = size_t(front - windows.begin());
    for (const atspi::Ref& app : atspi::applications(front->pid)) {
        for (const atspi::Ref& top : atspi::children(app)) {
            if (!atspi::hasState(top, ATSPI_STATE_SHOWING))
                continue;
            Placement placement;
            size_t index = 0;
            std::string why;
            if (place(windows, app, top, front->pid, placement, &index, why) && index == wanted) {
                error.clear();
                Point p = toWindow(x, y, placement.originPoint);
                return placement.byExtents ? atspi::wholeControl(byExtentsAt(top, p)) : atspi::deepestAt(top, p.x, p.y);
            }
            // Another top-level of the application not fitting is no fault; a toolkit whose
            // origin is unknown or a window that cannot be told apart is.
            if (why.rfind("unknown_toolkit", 0) == 0 || why == "ambiguous_window")
                error = why;
        }
    }
    return nullptr;
}

}  // namespace accessibleplaces
