// The composite hit test over AT-SPI2: the caller's topmost window names the application, its
// showing top-level matching the window's frame (or the showing menu item over a popup), then
// child hit tests one level at a time.
#include "hit-test.h"

#include <cmath>

#include "atspi-internal.h"

namespace atspi {

// The application's showing top-level at a point; of several, the one matching the X frame.
// A top-level whose extents match the frame only at a scale answers with that scale.
static Ref topLevelAt(AtspiAccessible* app, int x, int y, const Box& frame, double& scale)
{
    Ref first;
    scale = 1;
    for (Ref& top : childrenOf(app)) {
        if (!hasStateIn(top.get(), ATSPI_STATE_SHOWING))
            continue;
        std::optional<Box> box = extentsOf(top.get());
        if (!box)
            continue;
        if (double s = scaleOf(*box, frame); s > 1 && contains(*box, int(std::floor(x / s)), int(std::floor(y / s))))
            return scale = s, top;
        if (!contains(*box, x, y))
            continue;
        if (sameBox(*box, frame))
            return top;
        if (!first)
            first = top;
    }
    return first;
}

// A button is one element to a person, its words part of it. Web content exposes those words as
// a static text inside the button and answers a hit test with it, skipping the button.
Ref wholeControl(Ref hit)
{
    if (!isStaticText(roleOf(hit.get())))
        return hit;
    Ref parent = parentOf(hit.get());
    return parent && isButton(roleOf(parent.get())) ? parent : hit;
}

// GTK answers only the direct child per call, so the hit test descends one level at a time.
Ref deepestAt(Ref current, int x, int y)
{
    for (int depth = 0; depth < 64; depth++) {
        AtspiAccessible* o = current.get();
        AtspiComponent* component = skipped(o) ? nullptr : atspi_accessible_get_component_iface(o);
        if (!component)
            break;
        auto hit = request(o, [&](GError** e) {
            return atspi_component_get_accessible_at_point(component, x, y, ATSPI_COORD_TYPE_SCREEN, e);
        });
        g_object_unref(component);
        Ref child = adopt(hit.value_or(nullptr));
        if (!child || child.get() == o)
            break;
        current = child;
    }
    return wholeControl(std::move(current));
}

static bool isMenuItem(AtspiRole role)
{
    return role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_RADIO_MENU_ITEM ||
           role == ATSPI_ROLE_MENU;
}

static AtspiMatchRule* showingMenuItems()
{
    GArray* states = g_array_new(FALSE, FALSE, sizeof(gint));
    GArray* roles = g_array_new(FALSE, FALSE, sizeof(gint));
    gint showing = ATSPI_STATE_SHOWING;
    g_array_append_val(states, showing);
    for (gint role : {ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_CHECK_MENU_ITEM, ATSPI_ROLE_RADIO_MENU_ITEM, ATSPI_ROLE_MENU})
        g_array_append_val(roles, role);
    AtspiStateSet* set = atspi_state_set_new(states);
    AtspiMatchRule* rule =
        atspi_match_rule_new(set, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, roles,
                             ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    g_object_unref(set);
    g_array_free(states, TRUE);
    g_array_free(roles, TRUE);
    return rule;
}

// An open menu is no top-level of the toolkit: its items hang below the menu bar, shown in a
// popup window above the frame. Over a popup, the showing menu item under the point answers.
static Ref menuItemAt(AtspiAccessible* app, int x, int y)
{
    static AtspiMatchRule* rule = showingMenuItems();
    if (skipped(app))
        return nullptr;
    AtspiCollection* collection = atspi_accessible_get_collection_iface(app);
    if (!collection)
        return firstShowing(app, [&](AtspiAccessible* o) {
            std::optional<Box> box = isMenuItem(roleOf(o)) ? extentsOf(o) : std::nullopt;
            return box && contains(*box, x, y);
        });
    auto found = request(app, [&](GError** e) {
        return atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, e);
    });
    g_object_unref(collection);
    if (!found || !*found)
        return nullptr;
    Ref hit;
    for (guint i = 0; i < (*found)->len; i++) {
        Ref item = adopt(g_array_index(*found, AtspiAccessible*, i));
        std::optional<Box> box = hit ? std::nullopt : extentsOf(item.get());
        if (box && contains(*box, x, y))
            hit = item;
    }
    g_array_free(*found, TRUE);
    return hit;
}

// The scale the application draws at: the one that lays one of its showing top-levels onto one
// of its windows' frames; 1 when none does.
static double scaleOfApplication(AtspiAccessible* app, const std::vector<Box>& frames)
{
    for (Ref& top : childrenOf(app)) {
        std::optional<Box> box = hasStateIn(top.get(), ATSPI_STATE_SHOWING) ? extentsOf(top.get()) : std::nullopt;
        for (const Box& frame : box ? frames : std::vector<Box>{})
            if (double s = scaleOf(*box, frame); s > 1)
                return s;
    }
    return 1;
}

// Over a popup, the menu item there; an application drawn at a scale reports its items in its own
// logical pixels, and its popup's frame does not tell the scale, so its other windows do.
static Ref popupItemAt(AtspiAccessible* app, pid_t owner, int x, int y, const FramesOf& framesOf)
{
    if (Ref item = menuItemAt(app, x, y))
        return item;
    double s = framesOf ? scaleOfApplication(app, framesOf(owner)) : 1;
    return s > 1 ? menuItemAt(app, int(std::floor(x / s)), int(std::floor(y / s))) : nullptr;
}

Ref objectAt(const WindowAtPoint& windowAt, const FramesOf& framesOf, int x, int y)
{
    if (!start())
        return nullptr;
    std::optional<WindowAt> window = windowAt(x, y);
    Ref app = window && window->owner > 0 ? application(window->owner) : nullptr;
    if (!app)
        return nullptr;
    wakeTree(app);
    if (Ref item = window->popup ? popupItemAt(app.get(), window->owner, x, y, framesOf) : nullptr)
        return item;
    double scale = 1;
    Ref top = topLevelAt(app.get(), x, y, window->frame, scale);
    if (!top)
        return nullptr;
    return deepestAt(top, int(std::floor(x / scale)), int(std::floor(y / scale)));
}

}  // namespace atspi
