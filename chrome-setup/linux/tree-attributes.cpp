// The AX attributes the setup logic reads, over the browser's AT-SPI2 objects, the browser's
// application and the stand-in menu bar. Where the desktop library's attribute table reads an
// attribute by the same rule (descriptions, title elements), it is read there.
#include "browser.h"
#include "tree-parts.h"
#include "x11.h"

namespace tree {

bool isToggle(int role)
{
    return role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON ||
           role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

static bool isEditable(int role)
{
    return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_SPIN_BUTTON ||
           role == ATSPI_ROLE_COMBO_BOX;
}

bool isControl(int role)
{
    return isToggle(role) || role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_MENU_ITEM ||
           role == ATSPI_ROLE_LINK || role == ATSPI_ROLE_PAGE_TAB;
}

// An attribute read by the desktop library's table; its readers used here need no X connection.
static AxValue sharedAttribute(const Ref& o, const char* name, pid_t pid)
{
    static const x11::Connection NoDisplay;
    atspi::Value v = atspi::attribute(NoDisplay, o, name);
    switch (v.kind) {
    case atspi::Value::Text:
        return text(std::move(v.text));
    case atspi::Value::Number:
        return number(v.number);
    case atspi::Value::Boolean:
        return boolean(v.boolean);
    case atspi::Value::Object:
        return ref(objectElement(std::move(v.object), pid));
    default:
        return {};
    }
}

// A dialog counts as one where it is a window of its own; the browser also uses the alert role
// for bars inside its windows, which are no dialogs.
static atspi::AxRole roleOf(const Ref& o, int role)
{
    if (Ref delegated = lastDelegated(); delegated && atspi::sameObject(o, delegated))
        return atspi::axRole(ATSPI_ROLE_DIALOG, false, false);  // a re-shown GTK 4 dialog reads "filler"

    if (role == ATSPI_ROLE_ALERT && atspi::role(atspi::parent(o)) != ATSPI_ROLE_APPLICATION)
        return {"AXGroup"};
    bool multiLine = role == ATSPI_ROLE_TEXT && atspi::hasState(o, ATSPI_STATE_MULTI_LINE);
    return atspi::axRole(role, multiLine, false);
}

// An entry's value is what was typed into it: a completion the entry appended as selected text
// after the caret is not part of it until it is accepted.
static AxValue editableValue(const Ref& o)
{
    auto all = atspi::textOf(o);
    if (!all)
        return {};
    return text(browser::typedText(*all, inlineCompletionLength(o)));
}

static AxValue objectValue(const Ref& o, int role)
{
    if (role == ATSPI_ROLE_PASSWORD_TEXT)
        return {};
    if (isToggle(role))
        return number(atspi::hasState(o, ATSPI_STATE_CHECKED) ? 1 : 0);
    if (isEditable(role))
        return editableValue(o);
    return {};
}

static AxValue objectParent(const Ref& o, pid_t pid)
{
    Ref parent = atspi::parent(o);
    if (!parent)
        return {};
    int role = atspi::role(parent);
    // The folder chooser's toolkit keeps an application object of its own in the browser's
    // process; both stand for the browser, and so does the process showing a chooser for it.
    if (role == ATSPI_ROLE_APPLICATION || role == ATSPI_ROLE_DESKTOP_FRAME) {
        std::optional<pid_t> owner = atspi::pidOf(o);
        pid_t shower = lastDelegatedOwner();
        bool browsers = owner == pid || (shower && owner == shower);
        return browsers ? ref(make(ElementData::Application, pid)) : AxValue{};
    }
    if (role == ATSPI_ROLE_SECTION && isCardList(parent))
        return ref(cardOf(parent, o, pid));
    return ref(objectElement(parent, pid));
}

static std::vector<Element> objectChildren(const Ref& o, pid_t pid)
{
    if (isCardList(o))
        return cardListChildren(o, pid);
    std::vector<Element> out;
    for (Ref& child : atspi::children(o))
        out.push_back(objectElement(child, pid));
    return out;
}

// GTK 4 names a button after its mnemonic and its label together ("_Select Select"); the label
// inside reads as the person sees it. The browser's own buttons carry proper names: only buttons
// of another process (a chooser shown for the browser) are read this way.
static std::optional<std::string> buttonLabel(const Ref& o, int role, pid_t browser)
{
    if (role != ATSPI_ROLE_PUSH_BUTTON || atspi::pidOf(o) == browser)
        return std::nullopt;
    std::vector<Ref> parts = atspi::children(o);
    if (parts.size() != 1 || atspi::role(parts.front()) != ATSPI_ROLE_LABEL)
        return std::nullopt;
    return atspi::name(parts.front());
}

static AxValue objectAttribute(const ElementData& e, const std::string& name)
{
    const Ref& o = e.object;
    if (name == "AXChildren")
        return list(objectChildren(o, e.pid));
    if (name == "AXParent")
        return objectParent(o, e.pid);
    int role = atspi::role(o);
    if (role == ATSPI_ROLE_INVALID)
        return {};
    if (name == "AXRole" || name == "AXSubrole") {
        atspi::AxRole r = roleOf(o, role);
        const char* value = name == "AXRole" ? r.role : r.subrole;
        return value ? text(value) : AxValue{};
    }
    if (name == "AXTitle") {
        if (auto label = buttonLabel(o, role, e.pid))
            return text(*label);
        auto title = atspi::name(o);
        return title ? text(*title) : AxValue{};
    }
    if (name == "AXDescription" || name == "AXTitleUIElement")
        return sharedAttribute(o, name.c_str(), e.pid);
    if (name == "AXValue")
        return objectValue(o, role);
    if (name == "AXEnabled")
        return boolean(atspi::hasState(o, ATSPI_STATE_ENABLED) || atspi::hasState(o, ATSPI_STATE_SENSITIVE));
    if (name == "AXURL" && role == ATSPI_ROLE_DOCUMENT_WEB) {
        auto uri = atspi::documentAttribute(o, "URI");
        if (!uri || uri->empty())
            return {};
        AxValue v = text(*uri);
        v.kind = AxValue::Url;
        return v;
    }
    if (name == "AXSheets" && !isDialogRole(role) && role != ATSPI_ROLE_APPLICATION)
        return list({});  // in-window sheets do not exist here; dialogs are windows of their own
    return {};
}

static AxValue applicationAttribute(pid_t pid, const std::string& name)
{
    if (name == "AXRole")
        return text("AXApplication");
    if (name == "AXMenuBar")
        return ref(make(ElementData::MenuBar, pid));
    if (name == "AXFocusedWindow")
        return ref(objectElement(focusedWindow(pid), pid));
    if (name == "AXFocusedUIElement")
        return ref(objectElement(focusedObject(pid), pid));
    if (name == "AXMainWindow")
        return ref(objectElement(mainWindow(pid), pid));
    if (name == "AXWindows" || name == "AXChildren") {
        if (!atspi::application(pid))
            return {};
        std::vector<Element> windows;
        for (Ref& top : topLevels(pid))
            windows.push_back(objectElement(top, pid));
        if (Ref dialog = dialogInFront(pid))
            windows.push_back(objectElement(dialog, pid));
        if (Ref shown = delegatedDialog(pid))
            windows.push_back(objectElement(shown, pid));
        return list(std::move(windows));
    }
    if (name == "AXTitle") {
        auto title = atspi::name(atspi::application(pid));
        return title ? text(*title) : AxValue{};
    }
    return {};
}

// The stand-in menu bar: one "File" menu holding "New Window".
static AxValue standInAttribute(const ElementData& e, const std::string& name)
{
    using K = ElementData::Kind;
    if (name == "AXParent") {
        if (e.kind == K::MenuBar)
            return ref(make(K::Application, e.pid));
        return ref(make(e.kind == K::FileMenu ? K::MenuBar : K::FileMenu, e.pid));
    }
    if (name == "AXChildren") {
        if (e.kind == K::MenuBar)
            return list({make(K::FileMenu, e.pid)});
        if (e.kind == K::FileMenu)
            return list({make(K::NewWindowItem, e.pid)});
        return list({});
    }
    if (name == "AXRole")
        return text(e.kind == K::MenuBar ? "AXMenuBar" : e.kind == K::FileMenu ? "AXMenuBarItem" : "AXMenuItem");
    if (name == "AXTitle" && e.kind != K::MenuBar)
        return text(e.kind == K::FileMenu ? "File" : "New Window");
    if (name == "AXEnabled")
        return boolean(true);
    return {};
}

static AxValue cardAttribute(const ElementData& e, const std::string& name)
{
    if (name == "AXChildren")
        return list(cardChildren(e));
    if (name == "AXParent")
        return ref(objectElement(e.object, e.pid));
    if (name == "AXRole")
        return text("AXGroup");
    return {};
}

AxValue readFresh(const ElementData& e, const std::string& name)
{
    switch (e.kind) {
    case ElementData::Application:
        return applicationAttribute(e.pid, name);
    case ElementData::Object:
        return objectAttribute(e, name);
    case ElementData::Card:
        return cardAttribute(e, name);
    default:
        return standInAttribute(e, name);
    }
}

}  // namespace tree
