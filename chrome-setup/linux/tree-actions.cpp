// What the setup logic does to the browser: pressing (AT-SPI's many action names read as the one
// press), the stand-in "New Window" item, which opens a window the way the browser's own menu does,
// and switching the enhanced interface on, which wakes the browser's tree. A press the logic was
// written for returns once the application has handled it; here each waits as that would.
#include <algorithm>

#include "browser.h"
#include "tree-parts.h"

namespace tree {

constexpr double StartingBusWait = 20;  // s after its start a browser may take to show a window
constexpr double ShownBusWait = 3;      // s from its window showing to its joining the bus
constexpr double MenuWait = 2;          // s for the app menu to show its entries
constexpr double ToggleWait = 1;        // s a switch may take to turn after its press
constexpr double PageSettle = 0.4;      // s the page around a switch takes to follow it
constexpr double RevealWait = 2;        // s the extensions page may take to show Developer mode's buttons

int pressIndex(const Ref& o) { return browser::pressAction(atspi::actions(o), isControl(atspi::role(o))); }

static Ref openMenuEntry(pid_t pid)
{
    for (Ref& top : atspi::children(atspi::application(pid))) {
        if (!atspi::hasState(top, ATSPI_STATE_ACTIVE) || attributeOf(top, "class") != "MenuHostRootView")
            continue;
        Ref entry = searchIn(top, MenuSearchLimit, [](const Ref& o) {
            return atspi::role(o) == ATSPI_ROLE_MENU_ITEM && browser::isNewWindowEntry(atspi::name(o).value_or(""));
        });
        if (entry)
            return entry;
    }
    return nullptr;
}

// The page holding a control: the first document up its ancestors.
static Ref documentOf(const Ref& o)
{
    return ancestorOrSelf(o, [](const Ref& at) { return atspi::role(at) == ATSPI_ROLE_DOCUMENT_WEB; });
}

static bool holdsButton(const Ref& page, const char* id)
{
    return searchIn(page, FocusSearchLimit, [&](const Ref& o) {
               return atspi::role(o) == ATSPI_ROLE_PUSH_BUTTON && attributeOf(o, "id") == id;
           }) != nullptr;
}

// The action only queues the press. A switch on a page also changes the page around it
// (Developer mode shows its buttons a moment after the switch turns): wait for the switch to
// turn, then for the page. Developer mode has followed once the extensions page shows "Load
// unpacked" (measured: absent before the press, there 0.05-0.2 s after it); any other switch
// gets a fixed settle.
static void settleToggle(const Ref& toggle, bool wasChecked)
{
    for (double waited = 0; waited < ToggleWait && atspi::hasState(toggle, ATSPI_STATE_CHECKED) == wasChecked;
         waited += WaitStep)
        desktop().wait(WaitStep);
    bool turnedOn = !wasChecked && atspi::hasState(toggle, ATSPI_STATE_CHECKED);
    Ref page = turnedOn && attributeOf(toggle, "id") == browser::DeveloperModeId ? documentOf(toggle) : nullptr;
    if (!page)
        return desktop().wait(PageSettle);
    for (double waited = 0; waited < RevealWait && !holdsButton(page, browser::LoadUnpackedId); waited += WaitStep)
        desktop().wait(WaitStep);
}

// Opens a browser window the way its own menu does. With no window to hold the menu, the
// browser's launcher passes the request to the running browser, which opens one.
static int openNewWindow(pid_t pid)
{
    Ref window = mainWindow(pid);
    if (!window) {
        std::optional<std::string> location = desktop().browserLocation();
        return location && browser::launch(*location, {"--new-window"}) ? AxSuccess : AxCannotComplete;
    }
    Ref button = searchIn(window, FocusSearchLimit, [](const Ref& o) {
        return atspi::role(o) == ATSPI_ROLE_PUSH_BUTTON && attributeOf(o, "class") == "BrowserAppMenuButton";
    });
    int open = button ? pressIndex(button) : -1;
    if (open < 0 || !atspi::doAction(button, open))
        return AxCannotComplete;
    Ref entry;
    for (double waited = 0; !(entry = openMenuEntry(pid)) && waited < MenuWait; waited += WaitStep)
        desktop().wait(WaitStep);
    int select = entry ? pressIndex(entry) : -1;
    return select >= 0 && atspi::doAction(entry, select) ? AxSuccess : AxCannotComplete;
}

// Asking for attributes switches the browser's full tree on. A browser started with accessibility
// joins the bus moments after its first window shows; one started without never does, and that is
// the one failure worth reporting here, promptly. A browser still starting (no window yet, this
// run's own launch or the person's a moment ago) is waited for until its window shows.
static int wakeTree(pid_t pid)
{
    Ref application;
    double shownAt = -1;
    for (double waited = 0; !(application = atspi::application(pid)); waited += 0.1) {
        if (shownAt < 0 && desktop().showsWindow(pid))
            shownAt = waited;
        bool starting = shownAt < 0 && browser::secondsRunning(pid) < StartingBusWait;
        if (!starting && waited - std::max(shownAt, 0.0) >= ShownBusWait)
            break;
        desktop().wait(0.1);
    }
    if (!application)
        return AxCannotComplete;
    atspi::wakeTree(application);
    return AxSuccess;
}

}  // namespace tree

// ---- the platform's accessibility operations that act ----

int writeAttribute(const Element& e, const std::string& name, const AxValue& v)
{
    tree::forget();
    if (!e || e->kind != ElementData::Application || name != "AXEnhancedUserInterface")
        return AxAttributeUnsupported;
    if (!atspi::start())
        return AxCannotComplete;
    return v.kind == AxValue::Boolean && v.boolean ? tree::wakeTree(e->pid) : AxSuccess;
}

std::vector<std::string> actionNames(const Element& e)
{
    if (!e)
        return {};
    switch (e->kind) {
    case ElementData::FileMenu:
    case ElementData::NewWindowItem:
        return {"AXPress"};
    case ElementData::Object:
        return tree::pressIndex(e->object) >= 0 ? std::vector<std::string>{"AXPress"} : std::vector<std::string>{};
    default:
        return {};
    }
}

int performAction(const Element& e, const std::string& action)
{
    tree::forget();
    if (!e || action != "AXPress")
        return AxFailure;
    switch (e->kind) {
    case ElementData::FileMenu:
        return AxSuccess;  // the stand-in menu opens nothing on screen
    case ElementData::NewWindowItem:
        return tree::openNewWindow(e->pid);
    case ElementData::Object: {
        int index = tree::pressIndex(e->object);
        if (index < 0)
            return AxFailure;
        bool toggle = tree::isToggle(atspi::role(e->object));
        bool checked = toggle && atspi::hasState(e->object, ATSPI_STATE_CHECKED);
        if (!atspi::doAction(e->object, index))
            return AxCannotComplete;
        if (toggle)
            tree::settleToggle(e->object, checked);
        return AxSuccess;
    }
    default:
        return AxFailure;
    }
}
