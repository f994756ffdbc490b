// The accessibility platform functions on a real desktop: hit tests over the GTK fixture's widgets
// and title bar, attribute reads by AX name, the focus of an application in front and in the
// back, a frozen application within the time-out, and the GLib context run from the poll loop.
#include <gtest/gtest.h>
// X and AT-SPI headers after GoogleTest: their None and Bool macros break GoogleTest's headers.
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "accessibility-leaks.h"
#include "atspi.h"
#include "glib-poll.h"
#include "desktop.h"
#include "loop.h"
#include "platform.h"

static Desktop* D;  // AccessibilityDesktop: one desktop, since the library joins one bus per process

class AccessibilityDesktop : public ::testing::Environment {
public:
    void SetUp() override
    {
        desktop = std::make_unique<ScopedDesktop>();
        D = &desktop->desktop;
        ASSERT_TRUE(desktop->started) << D->error;
        useDesktopHere(*D);
        // The session bus stands in for the system bus, where a test plays the session manager.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", D->busAddress.c_str(), 1);
        setMessagingTimeout(nullptr, 1.0);
    }
    void TearDown() override { desktop.reset(); }

private:
    std::unique_ptr<ScopedDesktop> desktop;
};

static auto* const Env = ::testing::AddGlobalTestEnvironment(new AccessibilityDesktop);

static double seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

static bool eventually(const std::function<bool()>& check, double limit = 5)
{
    for (double end = seconds() + limit; seconds() < end;) {
        if (check())
            return true;
        timespec t{0, 20'000'000};
        nanosleep(&t, nullptr);
    }
    return check();
}

static std::string text(const Element& e, const char* name)
{
    AxValue v = attribute(e, name);
    return v.kind == AxValue::Text ? v.text : "<absent>";
}

static Element element(const Element& e, const char* name)
{
    AxValue v = attribute(e, name);
    return v.kind == AxValue::ElementRef ? v.element : nullptr;
}

// ---- finding widgets the independent way: a walk of the tree with the plain library ----

static AtspiAccessible* findNamed(AtspiAccessible* o, const std::string& name, int depth = 0)
{
    gchar* own = atspi_accessible_get_name(o, nullptr);
    bool match = own && name == own;
    g_free(own);
    if (match)
        return static_cast<AtspiAccessible*>(g_object_ref(o));
    int count = depth < 20 ? atspi_accessible_get_child_count(o, nullptr) : 0;
    for (int i = 0; i < count; i++) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(o, i, nullptr);
        AtspiAccessible* found = child ? findNamed(child, name, depth + 1) : nullptr;
        if (child)
            g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

struct Spot {
    double x = -1, y = -1;
};

// The centre of the first widget named so in the application of pid (root = global points here).
static Spot centreOf(pid_t pid, const std::string& name, int nth = 0)
{
    atspi::Ref app = atspi::application(pid);
    if (!app)
        return {};
    AtspiAccessible* found = findNamed(app.get(), name);
    for (int i = 0; found && i < nth; i++) {
        AtspiAccessible* parent = atspi_accessible_get_parent(found, nullptr);
        g_object_unref(found);
        found = parent;
    }
    if (!found)
        return {};
    AtspiRect* r = atspi_component_get_extents(ATSPI_COMPONENT(found), ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(found);
    if (!r)
        return {};
    Spot s{r->x + r->width / 2.0, r->y + r->height / 2.0};
    g_free(r);
    return s;
}

// The field next to a label: a label has no LABELLED_BY, so the test finds the field through the
// label's LABEL_FOR relation.
static Spot fieldOf(pid_t pid, const std::string& label)
{
    atspi::Ref app = atspi::application(pid);
    AtspiAccessible* l = app ? findNamed(app.get(), label) : nullptr;
    if (!l)
        return {};
    GArray* relations = atspi_accessible_get_relation_set(l, nullptr);
    Spot s;
    for (guint i = 0; relations && i < relations->len; i++) {
        AtspiRelation* r = g_array_index(relations, AtspiRelation*, i);
        if (s.x < 0 && atspi_relation_get_relation_type(r) == ATSPI_RELATION_LABEL_FOR) {
            AtspiAccessible* f = atspi_relation_get_target(r, 0);
            AtspiRect* e = atspi_component_get_extents(ATSPI_COMPONENT(f), ATSPI_COORD_TYPE_SCREEN, nullptr);
            s = {e->x + e->width / 2.0, e->y + e->height / 2.0};
            g_free(e);
            g_object_unref(f);
        }
        g_object_unref(r);
    }
    if (relations)
        g_array_free(relations, TRUE);
    g_object_unref(l);
    return s;
}

static Element hitAt(Spot s)
{
    atspi::newRound();
    return elementAt(static_cast<float>(s.x), static_cast<float>(s.y));
}

// ---- tests ----

TEST(AccessibilityRoles, TableMapsTheToolkitRoles)
{
    struct Case {
        AtspiRole role;
        bool multiLine, underMenuBar;
        const char* axRole;
        const char* subrole;
        const char* xmlRoles = "";
    } cases[] = {
        {ATSPI_ROLE_APPLICATION, false, false, "AXApplication", nullptr},
        {ATSPI_ROLE_FRAME, false, false, "AXWindow", nullptr},
        {ATSPI_ROLE_DIALOG, false, false, "AXWindow", "AXDialog"},
        {ATSPI_ROLE_PASSWORD_TEXT, false, false, "AXTextField", "AXSecureTextField"},
        {ATSPI_ROLE_TEXT, false, false, "AXTextField", nullptr},
        {ATSPI_ROLE_TEXT, true, false, "AXTextArea", nullptr},
        {ATSPI_ROLE_MENU, false, true, "AXMenuBarItem", nullptr},
        {ATSPI_ROLE_MENU, false, false, "AXMenuItem", nullptr},
        {ATSPI_ROLE_LABEL, false, false, "AXStaticText", nullptr},
        {ATSPI_ROLE_PUSH_BUTTON, false, false, "AXButton", nullptr},
        {ATSPI_ROLE_DOCUMENT_WEB, false, false, "AXWebArea", nullptr},
        {ATSPI_ROLE_FILLER, false, false, "AXGroup", nullptr},
        {ATSPI_ROLE_REDUNDANT_OBJECT, false, false, "AXUnknown", nullptr},
        // web content
        {ATSPI_ROLE_ENTRY, false, false, "AXTextField", nullptr},
        {ATSPI_ROLE_STATIC, false, false, "AXStaticText", nullptr},
        {ATSPI_ROLE_LINK, false, false, "AXLink", nullptr},
        {ATSPI_ROLE_HEADING, false, false, "AXHeading", nullptr},
        {ATSPI_ROLE_IMAGE, false, false, "AXImage", nullptr},
        {ATSPI_ROLE_PARAGRAPH, false, false, "AXGroup", nullptr},
        {ATSPI_ROLE_LIST, false, false, "AXList", nullptr},
        {ATSPI_ROLE_LIST_ITEM, false, false, "AXGroup", nullptr},
        {ATSPI_ROLE_LIST_BOX, false, false, "AXList", nullptr},
        {ATSPI_ROLE_TABLE_ROW, false, false, "AXRow", nullptr},
        {ATSPI_ROLE_TABLE_COLUMN_HEADER, false, false, "AXCell", nullptr},
        {ATSPI_ROLE_FORM, false, false, "AXGroup", nullptr},
        {ATSPI_ROLE_ARTICLE, false, false, "AXGroup", "AXDocumentArticle"},
        {ATSPI_ROLE_LANDMARK, false, false, "AXGroup", "AXLandmarkMain", "main"},
        {ATSPI_ROLE_LANDMARK, false, false, "AXGroup", "AXLandmarkNavigation", "navigation"},
        {ATSPI_ROLE_LANDMARK, false, false, "AXGroup", "AXLandmarkContentInfo", "contentinfo"},
        {ATSPI_ROLE_LANDMARK, false, false, "AXGroup", nullptr, "mainly"},
        {ATSPI_ROLE_LANDMARK, false, false, "AXGroup", nullptr, ""},
    };
    for (const Case& c : cases) {
        atspi::AxRole r = atspi::axRole(c.role, c.multiLine, c.underMenuBar, c.xmlRoles);
        EXPECT_STREQ(r.role, c.axRole) << c.role;
        EXPECT_STREQ(r.subrole ? r.subrole : "", c.subrole ? c.subrole : "") << c.role;
    }
}

TEST(Accessibility, HitTestOverAButton)
{
    Element e = hitAt(centreOf(D->fixturePid, "Press me"));
    ASSERT_TRUE(e);
    EXPECT_EQ(text(e, "AXRole"), "AXButton");
    EXPECT_EQ(text(e, "AXSubrole"), "<absent>");
    EXPECT_EQ(text(e, "AXTitle"), "Press me");
    EXPECT_EQ(pidOf(e), D->fixturePid);
    Element parent = element(e, "AXParent");
    ASSERT_TRUE(parent);
    EXPECT_EQ(text(parent, "AXRole"), "AXGroup");
}

// An application drawn at twice the size reports its extents in its own logical pixels, half the
// X server's: a point in X pixels still finds its button, and the items of its open menu.
TEST(Accessibility, HitTestOverAScaledApplication)
{
    pid_t scaled =
        launchFixture(*D, "scaled", {"--app-id", "org.krelvo.Scaled", "--geometry", "400,60,300,200"}, {"GDK_SCALE=2"});
    ASSERT_NE(scaled, 0) << D->error;
    Spot logical;
    ASSERT_TRUE(eventually([&] { return (logical = centreOf(scaled, "Press me")).x >= 0; }));
    Element e;
    EXPECT_TRUE(eventually([&] { return (e = hitAt({2 * logical.x, 2 * logical.y})) && pidOf(e) == scaled; }));
    EXPECT_EQ(text(e, "AXRole"), "AXButton");
    EXPECT_EQ(text(e, "AXTitle"), "Press me");

    // Its open menu, a popup of its own, is drawn at the same scale.
    Spot file = centreOf(scaled, "File");
    ASSERT_GE(file.x, 0);
    std::string click = "DISPLAY=" + D->display + " xdotool mousemove " + std::to_string(int(2 * file.x)) + " " +
                        std::to_string(int(2 * file.y)) + " click 1";
    ASSERT_EQ(system(click.c_str()), 0);
    EXPECT_TRUE(eventually([&] {
        Spot open = centreOf(scaled, "Open");
        e = open.x >= 0 ? hitAt({2 * open.x, 2 * open.y}) : nullptr;
        return text(e, "AXTitle") == "Open";
    }));
    EXPECT_EQ(text(e, "AXRole"), "AXMenuItem");
    std::string escape = "DISPLAY=" + D->display + " xdotool key Escape";
    EXPECT_EQ(system(escape.c_str()), 0);
    stopChild(*D, scaled);
}

TEST(Accessibility, TextFieldIsTitledByItsLabel)
{
    Element e = hitAt(fieldOf(D->fixturePid, "Name:"));
    ASSERT_TRUE(e);
    EXPECT_EQ(text(e, "AXRole"), "AXTextField");
    EXPECT_EQ(text(e, "AXSubrole"), "<absent>");
    Element label = element(e, "AXTitleUIElement");
    ASSERT_TRUE(label);
    EXPECT_EQ(text(label, "AXRole"), "AXStaticText");
    EXPECT_EQ(text(label, "AXValue"), "Name:");
    EXPECT_EQ(text(label, "AXTitle"), "<absent>");
}

TEST(Accessibility, PasswordFieldIsSecureAndKeepsItsText)
{
    Element e = hitAt(fieldOf(D->fixturePid, "Password:"));
    ASSERT_TRUE(e);
    EXPECT_EQ(text(e, "AXRole"), "AXTextField");
    EXPECT_EQ(text(e, "AXSubrole"), "AXSecureTextField");
    EXPECT_EQ(attribute(e, "AXValue").kind, AxValue::Absent);
}

TEST(Accessibility, TitleBarGivesTheWindow)
{
    std::vector<WindowInfo> windows;
    Spot bar;
    ASSERT_TRUE(eventually([&] {
        std::vector<x11::WindowEntry> list;
        if (!x11::windowList(mainConnection(), list))
            return false;
        for (auto& w : list)
            if (w.ownerPid == D->fixturePid)
                bar = {w.bounds.x + w.bounds.w / 2, w.bounds.y + 4};
        return bar.x >= 0;
    }));
    Element e = hitAt(bar);
    ASSERT_TRUE(e);
    EXPECT_EQ(text(e, "AXRole"), "AXWindow");
    EXPECT_EQ(text(e, "AXTitle"), "Krelvo Fixture");
    Element app = element(e, "AXParent");
    ASSERT_TRUE(app);
    EXPECT_EQ(text(app, "AXRole"), "AXApplication");
    EXPECT_EQ(element(app, "AXParent"), nullptr);
}

TEST(Accessibility, DeepButtonIsFarBelowItsWindow)
{
    Element e = hitAt(centreOf(D->fixturePid, "Deep"));
    ASSERT_TRUE(e);
    EXPECT_EQ(text(e, "AXRole"), "AXButton");
    EXPECT_EQ(text(e, "AXTitle"), "Deep");
    Element current = e;
    for (int i = 0; i < 8; i++) {
        current = element(current, "AXParent");
        ASSERT_TRUE(current) << i;
        EXPECT_EQ(text(current, "AXRole"), "AXGroup") << i;
    }
}

TEST(Accessibility, NothingUnderAnEmptyPoint)
{
    EXPECT_EQ(hitAt({1900, 1070}), nullptr);
    EXPECT_EQ(appElement(999999), nullptr);
    EXPECT_EQ(pidOf(nullptr), std::nullopt);
    EXPECT_EQ(attribute(nullptr, "AXRole").kind, AxValue::Absent);
}

static bool grabFocus(pid_t pid, const std::string& label)
{
    Spot s = fieldOf(pid, label);
    atspi::Ref field = s.x < 0 ? nullptr : atspi::objectAt(mainConnection(), s.x, s.y);
    return field && atspi_component_grab_focus(ATSPI_COMPONENT(field.get()), nullptr);
}

TEST(Accessibility, FocusOfTheApplicationInFront)
{
    ASSERT_TRUE(eventually([] { return x11::frontmostPid(mainConnection()) == D->fixturePid; }));
    ASSERT_TRUE(grabFocus(D->fixturePid, "Name:"));
    atspi::newRound();
    Element app = appElement(D->fixturePid);
    ASSERT_TRUE(app);
    EXPECT_EQ(text(app, "AXRole"), "AXApplication");
    ASSERT_TRUE(eventually([&] { return text(element(app, "AXFocusedUIElement"), "AXRole") == "AXTextField"; }));
    Element focused = element(app, "AXFocusedUIElement");
    EXPECT_EQ(text(element(focused, "AXTitleUIElement"), "AXValue"), "Name:");
    Element window = element(app, "AXFocusedWindow");
    ASSERT_TRUE(window);
    EXPECT_EQ(text(window, "AXTitle"), "Krelvo Fixture");
    Element ok = element(window, "AXDefaultButton");
    ASSERT_TRUE(ok);
    EXPECT_EQ(text(ok, "AXRole"), "AXButton");
    EXPECT_EQ(text(ok, "AXTitle"), "OK");

    ASSERT_TRUE(grabFocus(D->fixturePid, "Password:"));
    ASSERT_TRUE(
        eventually([&] { return text(element(app, "AXFocusedUIElement"), "AXSubrole") == "AXSecureTextField"; }));
}

// An application in the back has no keyboard focus: its topmost showing window stands in as the
// focused window (title and default button are read from it), and no element is focused.
TEST(Accessibility, FocusOfAnApplicationInTheBack)
{
    pid_t other = launchFixture(*D, "cover", {"--title", "Cover", "--geometry", "50,50,600,500"});
    ASSERT_GT(other, 0) << D->error;
    ASSERT_TRUE(eventually([&] { return x11::frontmostPid(mainConnection()) == other; }));
    atspi::newRound();
    Element app = appElement(D->fixturePid);
    ASSERT_TRUE(app);
    Element window = element(app, "AXFocusedWindow");
    ASSERT_TRUE(window);
    EXPECT_EQ(text(window, "AXTitle"), "Krelvo Fixture");
    EXPECT_EQ(text(element(window, "AXDefaultButton"), "AXTitle"), "OK");
    EXPECT_EQ(element(app, "AXFocusedUIElement"), nullptr);

    Element front = appElement(other);
    EXPECT_EQ(text(element(front, "AXFocusedWindow"), "AXTitle"), "Cover");
    // The cover hides the fixture here: the hit test names the application on top.
    Element hit = hitAt({300, 300});
    ASSERT_TRUE(hit);
    EXPECT_EQ(pidOf(hit), other);
    stopChild(*D, other);
}

// Every request to a stopped application fails after the time-out; the first failure makes the
// rest of the round answer at once, so a hit test and the focus reads cost about one time-out.
// Qt offers no search interface: the focused element, the default button and an open menu's item
// are found by a bounded walk of the showing tree instead.
TEST(Accessibility, AToolkitWithoutSearchStillShowsFocusDefaultButtonAndMenus)
{
    std::string log = D->dir + "/qt.log";
    pid_t qt = launchOnDesktop(*D, "qt", {"/usr/bin/python3", QT_FIXTURE}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}, log);
    ASSERT_NE(qt, 0) << D->error;
    ASSERT_TRUE(eventually(
        [&] {
            atspi::newRound();
            return appElement(qt) != nullptr;
        },
        15))
        << "no Qt application on the bus";
    Element app = appElement(qt);
    EXPECT_TRUE(eventually([&] {
        atspi::newRound();
        return text(element(app, "AXFocusedUIElement"), "AXRole") == "AXTextField";
    }));
    Element window = element(app, "AXFocusedWindow");
    ASSERT_TRUE(window);
    EXPECT_EQ(text(window, "AXTitle"), "Krelvo Qt Fixture");
    EXPECT_EQ(text(element(window, "AXDefaultButton"), "AXTitle"), "OK");

    Spot file = centreOf(qt, "File");
    ASSERT_GE(file.x, 0);
    commandOutput("DISPLAY=" + D->display + " xdotool mousemove " + std::to_string(int(file.x)) + " " +
                  std::to_string(int(file.y)) + " click 1");
    Spot open;
    ASSERT_TRUE(eventually([&] { return (open = centreOf(qt, "Open")).y > file.y; })) << "the menu did not open";
    Element item;
    EXPECT_TRUE(eventually([&] { return (item = hitAt(open)) && text(item, "AXTitle") == "Open"; }));
    EXPECT_EQ(text(item, "AXRole"), "AXMenuItem");
    commandOutput("DISPLAY=" + D->display + " xdotool key Escape");
    stopChild(*D, qt);
}

TEST(Accessibility, FrozenApplicationCostsOneTimeOutPerRound)
{
    pid_t frozen = launchFixture(*D, "frozen", {"--title", "Frozen", "--geometry", "1200,100,400,300"});
    ASSERT_GT(frozen, 0) << D->error;
    Spot button = centreOf(frozen, "Press me");
    ASSERT_GE(button.x, 0);
    ASSERT_EQ(kill(frozen, SIGSTOP), 0);
    double started = seconds();
    atspi::newRound();
    Element hit = elementAt(static_cast<float>(button.x), static_cast<float>(button.y));
    std::string role = text(hit, "AXRole");
    Element app = appElement(frozen);
    Element focused = element(app, "AXFocusedUIElement");
    Element window = element(app, "AXFocusedWindow");
    std::string title = text(window, "AXTitle");
    double spent = seconds() - started;
    kill(frozen, SIGCONT);
    EXPECT_LT(spent, 2.9);  // asking every read again would cost at least three time-outs
    EXPECT_EQ(focused, nullptr);

    // Once it runs again it answers again, from the next round on.
    atspi::newRound();
    hit = elementAt(static_cast<float>(button.x), static_cast<float>(button.y));
    EXPECT_EQ(text(hit, "AXTitle"), "Press me");
    stopChild(*D, frozen);
}

static gboolean countCall(gpointer calls)
{
    ++*static_cast<int*>(calls);
    return G_SOURCE_REMOVE;
}

// The library's main context runs from the helper's poll: what is queued there is dispatched by
// the loop's turns (a turn whose descriptors changed meanwhile dispatches on the next one).
TEST(Accessibility, MainContextRunsFromThePollLoop)
{
    ASSERT_TRUE(atspi::start());
    int calls = 0;
    g_idle_add(countCall, &calls);
    glib::ContextPoll context;
    int turns = 0;
    for (; turns < 10 && calls == 0; turns++) {
        std::vector<pollfd> fds;
        int timeoutMs = 5000;
        context.prepare(fds, timeoutMs);
        EXPECT_FALSE(fds.empty());
        EXPECT_EQ(timeoutMs, 0);
        ASSERT_GE(poll(fds.data(), fds.size(), timeoutMs), 0);
        context.dispatch(fds);
    }
    EXPECT_EQ(calls, 1);
}

// An open menu shows in a popup window above the frame; its items belong to the menu bar's tree.
TEST(Accessibility, HitTestOverAnOpenMenu)
{
    Spot file = centreOf(D->fixturePid, "File");
    ASSERT_GE(file.x, 0);
    std::string click = "DISPLAY=" + D->display + " xdotool mousemove " + std::to_string(int(file.x)) + " " +
                        std::to_string(int(file.y)) + " click 1";
    ASSERT_EQ(system(click.c_str()), 0);
    Element e;
    EXPECT_TRUE(eventually([&] {
        e = hitAt(centreOf(D->fixturePid, "Open"));
        return text(e, "AXTitle") == "Open";
    }));
    EXPECT_EQ(text(e, "AXRole"), "AXMenuItem");
    EXPECT_EQ(text(element(e, "AXParent"), "AXRole"), "AXMenuBarItem");
    std::string escape = "DISPLAY=" + D->display + " xdotool key Escape";
    EXPECT_EQ(system(escape.c_str()), 0);
}

// ---- the session's lock state, announced by a session manager this test plays ----

static bool Locked;  // LockedScreen: what the played session manager announces

static GVariant* lockedHint(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer)
{
    return g_variant_new_boolean(Locked);
}

static void announce(GDBusConnection* bus)
{
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(Locked));
    g_dbus_connection_emit_signal(
        bus, nullptr, "/org/freedesktop/login1/session/auto", "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// Runs loop turns through the helper's hooks until check holds (at most about 5 s).
static bool turnsUntil(const std::function<bool()>& check)
{
    glib::ContextPoll context;
    for (int i = 0; i < 250 && !check(); i++) {
        std::vector<pollfd> fds;
        int timeoutMs = 20;
        context.prepare(fds, timeoutMs);
        poll(fds.data(), fds.size(), std::min(std::max(timeoutMs, 0), 20));
        context.dispatch(fds);
    }
    return check();
}

TEST(Accessibility, SecureInputFollowsTheLockedScreen)
{
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(D->busAddress.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    ASSERT_TRUE(bus);
    GDBusNodeInfo* node =
        g_dbus_node_info_new_for_xml("<node><interface name='org.freedesktop.login1.Session'>"
                                     "<property name='LockedHint' type='b' access='read'/></interface></node>",
                                     nullptr);
    static const GDBusInterfaceVTable vtable = {nullptr, lockedHint, nullptr, {}};
    ASSERT_GT(g_dbus_connection_register_object(bus, "/org/freedesktop/login1/session/auto", node->interfaces[0],
                                                &vtable, nullptr, nullptr, nullptr),
              0u);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_TRUE(owned);
    g_variant_unref(owned);

    Locked = true;
    EXPECT_TRUE(turnsUntil([] { return secureInputEnabled(); }));
    Locked = false;
    announce(bus);
    EXPECT_TRUE(turnsUntil([] { return !secureInputEnabled(); }));
    Locked = true;
    announce(bus);
    EXPECT_TRUE(turnsUntil([] { return secureInputEnabled(); }));
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
}
