// Measures the accessibility layer on the test desktop against a bare AT-SPI client doing the same
// work: the hit test over the fixture's deeply nested button with the reads of a five-entry
// element chain, and the focus reads (focused element, focused window's title, default button).
// The bare client knows the application object in advance; the layer finds it for every request.
#include <atspi/atspi.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "atspi.h"
#include "desktop.h"
#include "platform.h"

static double seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// ---- through the layer, reading what the element records and the focus record need ----

static bool isText(const AxValue& v) { return v.kind == AxValue::Text; }

static size_t describeLayer(const Element& e)
{
    size_t bytes = 0;
    AxValue role = attribute(e, "AXRole");
    bytes += attribute(e, "AXSubrole").text.size();
    for (const char* name : {"AXTitle", "AXDescription", "AXPlaceholderValue", "AXHelp", "AXIdentifier"})
        bytes += attribute(e, name).text.size();
    if (isText(role) && (role.text == "AXStaticText" || role.text == "AXButton"))
        bytes += attribute(e, "AXValue").text.size();
    AxValue title = attribute(e, "AXTitleUIElement");
    if (title.kind == AxValue::ElementRef)
        bytes += attribute(title.element, "AXValue").text.size();
    return bytes + role.text.size();
}

static size_t chainLayer(float x, float y)
{
    setMessagingTimeout(nullptr, 1.0);
    Element e = elementAt(x, y);
    size_t bytes = pidOf(e).value_or(0) > 0;
    for (int depth = 0; e && depth < 5; depth++) {
        bytes += describeLayer(e);
        AxValue role = attribute(e, "AXRole");
        if (role.text == "AXWindow" || role.text == "AXApplication")
            break;
        AxValue parent = attribute(e, "AXParent");
        e = parent.kind == AxValue::ElementRef ? parent.element : nullptr;
    }
    return bytes;
}

static size_t focusLayer(pid_t pid)
{
    Element app = appElement(pid);
    setMessagingTimeout(app, 1.0);
    size_t bytes = 0;
    AxValue focused = attribute(app, "AXFocusedUIElement");
    if (focused.kind == AxValue::ElementRef)
        bytes += describeLayer(focused.element);
    AxValue window = attribute(app, "AXFocusedWindow");
    if (window.kind == AxValue::ElementRef) {
        bytes += attribute(window.element, "AXTitle").text.size();
        AxValue button = attribute(window.element, "AXDefaultButton");
        if (button.kind == AxValue::ElementRef)
            bytes += describeLayer(button.element);
    }
    return bytes;
}

// ---- the bare client ----

static size_t takeSize(gchar* s)
{
    size_t n = s ? strlen(s) : 0;
    g_free(s);
    return n;
}

static size_t describeBare(AtspiAccessible* o)
{
    AtspiRole role = atspi_accessible_get_role(o, nullptr);
    AtspiStateSet* states = atspi_accessible_get_state_set(o);
    g_object_unref(states);
    size_t bytes = takeSize(atspi_accessible_get_name(o, nullptr));
    bytes += takeSize(atspi_accessible_get_description(o, nullptr));
    if (GHashTable* attributes = atspi_accessible_get_attributes(o, nullptr))
        g_hash_table_unref(attributes);
    bytes += takeSize(atspi_accessible_get_accessible_id(o, nullptr));
    if (role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_LABEL)
        if (AtspiText* t = atspi_accessible_get_text_iface(o)) {
            bytes += takeSize(atspi_text_get_text(t, 0, -1, nullptr));
            g_object_unref(t);
        }
    if (GArray* relations = atspi_accessible_get_relation_set(o, nullptr)) {
        for (guint i = 0; i < relations->len; i++)
            g_object_unref(g_array_index(relations, AtspiRelation*, i));
        g_array_free(relations, TRUE);
    }
    return bytes;
}

static AtspiAccessible* bareTopLevelAt(AtspiAccessible* app, int x, int y)
{
    int count = atspi_accessible_get_child_count(app, nullptr);
    for (int i = 0; i < count; i++) {
        AtspiAccessible* top = atspi_accessible_get_child_at_index(app, i, nullptr);
        AtspiRect* r = atspi_component_get_extents(ATSPI_COMPONENT(top), ATSPI_COORD_TYPE_SCREEN, nullptr);
        bool inside = r && x >= r->x && x < r->x + r->width && y >= r->y && y < r->y + r->height;
        g_free(r);
        if (inside)
            return top;
        g_object_unref(top);
    }
    return nullptr;
}

static size_t chainBare(AtspiAccessible* app, int x, int y)
{
    AtspiAccessible* current = bareTopLevelAt(app, x, y);
    while (current) {
        AtspiAccessible* child =
            atspi_component_get_accessible_at_point(ATSPI_COMPONENT(current), x, y, ATSPI_COORD_TYPE_SCREEN, nullptr);
        if (!child || child == current) {
            if (child)
                g_object_unref(child);
            break;
        }
        g_object_unref(current);
        current = child;
    }
    size_t bytes = current ? atspi_accessible_get_process_id(current, nullptr) > 0 : 0;
    for (int depth = 0; current && depth < 5; depth++) {
        bytes += describeBare(current);
        AtspiRole role = atspi_accessible_get_role(current, nullptr);
        AtspiAccessible* parent = role == ATSPI_ROLE_FRAME ? nullptr : atspi_accessible_get_parent(current, nullptr);
        g_object_unref(current);
        current = parent;
    }
    if (current)
        g_object_unref(current);
    return bytes;
}

static AtspiAccessible* bareFirstWith(AtspiAccessible* root, AtspiStateType state)
{
    GArray* wanted = g_array_new(FALSE, FALSE, sizeof(gint));
    gint s = state;
    g_array_append_val(wanted, s);
    AtspiStateSet* states = atspi_state_set_new(wanted);
    g_array_free(wanted, TRUE);
    AtspiMatchRule* rule =
        atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                             ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    GArray* found = atspi_collection_get_matches(ATSPI_COLLECTION(root), rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1,
                                                 TRUE, nullptr);
    g_object_unref(rule);
    g_object_unref(states);
    AtspiAccessible* first = found && found->len ? g_array_index(found, AtspiAccessible*, 0) : nullptr;
    if (found)
        g_array_free(found, TRUE);
    return first;
}

static size_t focusBare(AtspiAccessible* app)
{
    size_t bytes = 0;
    int count = atspi_accessible_get_child_count(app, nullptr);
    for (int i = 0; i < count; i++) {
        AtspiAccessible* top = atspi_accessible_get_child_at_index(app, i, nullptr);
        AtspiStateSet* states = atspi_accessible_get_state_set(top);
        bool active = atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
        g_object_unref(states);
        if (active) {
            if (AtspiAccessible* focused = bareFirstWith(top, ATSPI_STATE_FOCUSED)) {
                bytes += describeBare(focused);
                g_object_unref(focused);
            }
            bytes += takeSize(atspi_accessible_get_name(top, nullptr));
            if (AtspiAccessible* button = bareFirstWith(top, ATSPI_STATE_IS_DEFAULT)) {
                bytes += describeBare(button);
                g_object_unref(button);
            }
        }
        g_object_unref(top);
    }
    return bytes;
}

// ---- measuring ----

struct Figures {
    std::vector<double> ms;
    size_t read = 0;  // bytes of text read, so that a side reading nothing shows up as 0
};

static void step(Figures& f, const std::function<size_t()>& work)
{
    double t = seconds();
    f.read = work();
    f.ms.push_back((seconds() - t) * 1000);
}

static double median(Figures f)
{
    std::sort(f.ms.begin(), f.ms.end());
    return f.ms[f.ms.size() / 2];
}

static void print(const char* what, const Figures& f, const Figures& floor)
{
    std::vector<double> sorted = f.ms;
    std::sort(sorted.begin(), sorted.end());
    printf("%-34s %8.2f %8.2f %8.2f %8.2fx  %s\n", what, median(f), sorted.front(), sorted.back(),
           median(f) / median(floor), f.read ? "" : "(read nothing)");
}

static AtspiAccessible* findNamed(AtspiAccessible* o, const char* name)
{
    gchar* own = atspi_accessible_get_name(o, nullptr);
    bool match = own && !strcmp(own, name);
    g_free(own);
    if (match)
        return static_cast<AtspiAccessible*>(g_object_ref(o));
    int count = atspi_accessible_get_child_count(o, nullptr);
    for (int i = 0; i < count; i++) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(o, i, nullptr);
        AtspiAccessible* found = findNamed(child, name);
        g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 200;
    ScopedDesktop desktop;
    if (!desktop.started)
        return fprintf(stderr, "desktop: %s\n", desktop.desktop.error.c_str()), 1;
    useDesktopHere(desktop.desktop);
    pid_t pid = desktop.desktop.fixturePid;
    atspi::Ref app = atspi::application(pid);
    AtspiAccessible* deep = app ? findNamed(app.get(), "Deep") : nullptr;
    AtspiAccessible* field = app ? findNamed(app.get(), "Name:") : nullptr;
    if (!deep || !field)
        return fprintf(stderr, "fixture not found on the accessibility bus\n"), 1;
    AtspiRect* r = atspi_component_get_extents(ATSPI_COMPONENT(deep), ATSPI_COORD_TYPE_SCREEN, nullptr);
    int x = r->x + r->width / 2, y = r->y + r->height / 2;
    g_free(r);
    atspi_component_grab_focus(ATSPI_COMPONENT(deep), nullptr);

    Figures layerChain, bareChain, layerFocus, bareFocus;
    for (int i = 0; i < rounds; i++) {
        atspi::newRound();
        step(layerChain, [&] { return chainLayer(static_cast<float>(x), static_cast<float>(y)); });
        step(bareChain, [&] { return chainBare(app.get(), x, y); });
        step(layerFocus, [&] { return focusLayer(pid); });
        step(bareFocus, [&] { return focusBare(app.get()); });
    }
    printf("%d rounds, milliseconds: median, min, max, median against the bare client\n", rounds);
    print("element chain, bare client", bareChain, bareChain);
    print("element chain, layer", layerChain, bareChain);
    print("focus reads, bare client", bareFocus, bareFocus);
    print("focus reads, layer", layerFocus, bareFocus);
    g_object_unref(deep);
    g_object_unref(field);
    return 0;
}
