// Where the browser's focus is: its windows and dialogs as window activations and the desktop's
// keyboard focus show them, the folder chooser (the browser's own, or one another process shows
// for it), and the chooser's location entry.
#include <algorithm>

#include "browser.h"
#include "tree-parts.h"

namespace tree {

constexpr double ShownDialogWait = 2;  // s a dialog shown for the browser may take to join the bus

static DesktopSide Desktop;           // connect
static pid_t Followed;                // follow: the browser whose dialogs are watched
static Ref ActiveDialog;              // onWindowEvent: the browser's dialog that was activated last
static Ref LastFrame;                 // rememberFrame: the browser window that was active last
static unsigned long LastFrameFocus;  // rememberFrame: the desktop window holding the focus when it became active
static AtspiEventListener* Listener;  // follow
static Ref Delegated;                 // delegatedDialog: the dialog shown for the browser, in front last
static pid_t DelegatedOwner;          // delegatedDialog: the process showing it
static unsigned long DelegatedTop;    // delegatedDialog: its top-level window on the desktop
static unsigned long WaitedFor;       // delegatedDialog: the last such window its object was waited for
static Ref WalkedFocus;               // focusedObject: the focused object a walk of a window found last
static Ref GainedFocus;               // onWindowEvent: the object that reported gaining the focus last

void connect(DesktopSide side) { Desktop = std::move(side); }

const DesktopSide& desktop() { return Desktop; }

bool isDialogRole(int role)
{
    return role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_FILE_CHOOSER || role == ATSPI_ROLE_ALERT;
}

std::string attributeOf(const Ref& o, const char* name)
{
    auto all = atspi::objectAttributes(o);
    auto it = all.find(name);
    return it == all.end() ? "" : it->second;
}

static bool isBrowserWindow(const Ref& top)
{
    int role = atspi::role(top);
    bool dialog = isDialogRole(role);
    bool frame = role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW;
    if (dialog || !frame)
        return browser::isOwnWindow(dialog, frame, "", "");
    return browser::isOwnWindow(false, true, attributeOf(top, "class"), atspi::name(top).value_or(""));
}

static void rememberFrame(const Ref& top)
{
    if (isDialogRole(atspi::role(top)))
        return;
    LastFrame = top;
    LastFrameFocus = Desktop.focusedWindow();
}

static void onWindowEvent(AtspiEvent* event, void*)
{
    if (!event || !event->type || !event->source)
        return;
    Ref source = atspi::hold(event->source);
    std::string_view type = event->type;
    if (type.starts_with("object:state-changed:focused")) {
        if (event->detail1 != 0)
            GainedFocus = source;
        return;
    }
    // The browser's own GTK 4 dialog (its toolkit under GNOME), as an Xwayland client of GNOME's
    // compositor, only reports its active state changing, never window:activate: both count.
    bool stateChange = type.starts_with("object:state-changed:active");
    if (type.starts_with("window:deactivate") || (stateChange && event->detail1 == 0)) {
        if (atspi::sameObject(source, ActiveDialog))
            ActiveDialog = nullptr;
        return;
    }
    if (!(type.starts_with("window:activate") || stateChange) || atspi::pidOf(source) != Followed)
        return;
    // A browser window is remembered only when read active with the desktop's focus on it
    // (focusedWindow): the event may come before the window manager has moved the focus.
    if (isDialogRole(atspi::role(source)))
        ActiveDialog = source;
}

std::vector<Ref> topLevels(pid_t pid)
{
    std::vector<Ref> out;
    for (Ref& top : atspi::children(atspi::application(pid)))
        if (isBrowserWindow(top))
            out.push_back(top);
    return out;
}

Ref dialogInFront(pid_t pid)
{
    if (!ActiveDialog || atspi::pidOf(ActiveDialog) != pid)
        return nullptr;
    if (atspi::hasState(ActiveDialog, ATSPI_STATE_ACTIVE))
        return ActiveDialog;
    // That GTK 4 dialog then reads inactive (and not showing) while it holds the compositor's
    // focus: where the desktop can tell, its word decides.
    std::optional<std::string> focused = Desktop.focusedOwnDialog(pid);
    return focused && *focused == atspi::name(ActiveDialog).value_or("") ? ActiveDialog : nullptr;
}

Ref mainWindow(pid_t pid)
{
    std::vector<Ref> tops = topLevels(pid);
    for (Ref& top : tops)
        if (!isDialogRole(atspi::role(top)) && atspi::hasState(top, ATSPI_STATE_ACTIVE))
            return top;
    for (Ref& top : tops)
        if (atspi::sameObject(top, LastFrame) && atspi::hasState(top, ATSPI_STATE_SHOWING))
            return top;
    for (Ref& top : tops)
        if (!isDialogRole(atspi::role(top)) && atspi::hasState(top, ATSPI_STATE_SHOWING))
            return top;
    return nullptr;
}

static bool holdsFocus(const Ref& window)
{
    if (atspi::firstWithState(window, ATSPI_STATE_FOCUSED))
        return true;
    return searchIn(window, FocusSearchLimit, [](const Ref& o) { return atspi::hasState(o, ATSPI_STATE_FOCUSED); }) !=
           nullptr;
}

// The top-level of the dialog's process named like its window that holds the focus. GTK 4 (the
// GNOME backend) keeps a closed dialog's object, with its role and name, and exposes the next
// dialog as a "filler": the role cannot tell them apart, the focus inside can.
static Ref dialogObject(const DesktopDialog& dialog)
{
    for (Ref& application : atspi::applications(dialog.owner))
        for (Ref& top : atspi::children(application))
            if (atspi::name(top).value_or("") == dialog.title && holdsFocus(top))
                return top;
    return nullptr;
}

// The accessible object of the dialog holding the desktop's focus that another process (a desktop
// portal's backend) shows for one of the browser's windows. Only its X window ties it to the
// browser; the object is the top-level of that process named like the window (a toolkit may
// register several application objects for one process, GTK 4 does).
Ref delegatedDialog(pid_t browser)
{
    auto dialog = Desktop.focusedDialogFor(browser);
    if (!dialog)
        return nullptr;
    if (Delegated && DelegatedTop == dialog->topLevel && atspi::role(Delegated) != ATSPI_ROLE_INVALID)
        return Delegated;
    // The window takes the focus before its object joins the bus (measured with the GNOME
    // backend's GTK 4 dialog): meanwhile the focus would read as another application's. Each
    // window is waited for once; one that never shows there is not waited for at every read.
    Ref found = dialogObject(*dialog);
    for (double waited = 0; !found && WaitedFor != dialog->topLevel && waited < ShownDialogWait; waited += WaitStep) {
        Desktop.wait(WaitStep);
        found = dialogObject(*dialog);
    }
    WaitedFor = dialog->topLevel;
    if (!found)
        return nullptr;
    Delegated = found;
    DelegatedOwner = dialog->owner;
    DelegatedTop = dialog->topLevel;
    return found;
}

Ref lastDelegated() { return Delegated; }

pid_t lastDelegatedOwner() { return DelegatedOwner; }

// The browser's own GTK 4 chooser (its toolkit under GNOME) is a plain dialog: the file chooser
// inside has no role of its own and is named after its widget type. Found once per dialog.
static bool holdsGtk4Chooser(const Ref& dialog)
{
    static Ref known;
    if (atspi::role(dialog) != ATSPI_ROLE_DIALOG)
        return false;
    if (atspi::sameObject(dialog, known))
        return true;
    Ref widget = searchIn(dialog, MenuSearchLimit, [](const Ref& o) {
        return atspi::role(o) == ATSPI_ROLE_FILE_CHOOSER || atspi::name(o).value_or("") == "GtkFileChooserWidget";
    });
    if (widget)
        known = dialog;
    return widget != nullptr;
}

static bool isChooser(const Ref& window, pid_t browser)
{
    if (!window)
        return false;
    return atspi::role(window) == ATSPI_ROLE_FILE_CHOOSER || atspi::sameObject(window, delegatedDialog(browser)) ||
           (atspi::pidOf(window) == browser && holdsGtk4Chooser(window));
}

void follow(pid_t browser)
{
    Followed = browser;
    if (Listener || !atspi::start())
        return;
    Listener = atspi_event_listener_new(onWindowEvent, nullptr, nullptr);
    atspi_event_listener_register(Listener, "window:activate", nullptr);
    atspi_event_listener_register(Listener, "window:deactivate", nullptr);
    atspi_event_listener_register(Listener, "object:state-changed:active", nullptr);
    atspi_event_listener_register(Listener, "object:state-changed:focused", nullptr);
}

pid_t followed() { return Followed; }

unsigned long delegatedWindow() { return Delegated ? DelegatedTop : 0; }

Ref focusedWindow(pid_t browser)
{
    if (Ref shown = delegatedDialog(browser))
        return shown;
    if (Ref dialog = dialogInFront(browser))
        return dialog;
    // The keys go wherever the desktop's keyboard focus is. While it stays on the window of the
    // browser window active last, that one keeps the focus: when a pop-up (the address field's
    // suggestions) leaves no window active, and when the browser reports a new window active
    // before the window manager has moved the focus to it.
    bool lastKeepsFocus = LastFrame && LastFrameFocus && Desktop.focusedWindow() == LastFrameFocus &&
                          atspi::hasState(LastFrame, ATSPI_STATE_SHOWING);
    for (Ref& top : atspi::children(atspi::application(browser)))
        if (atspi::hasState(top, ATSPI_STATE_ACTIVE) && isBrowserWindow(top)) {
            if (!atspi::sameObject(top, LastFrame)) {
                if (lastKeepsFocus)
                    return LastFrame;
                rememberFrame(top);
            }
            return top;
        }
    return lastKeepsFocus ? LastFrame : nullptr;
}

// The object lies inside the window: the window is one of its ancestors.
static bool lies(const Ref& object, const Ref& window)
{
    return ancestorOrSelf(atspi::parent(object), [&](const Ref& at) { return atspi::sameObject(at, window); }) !=
           nullptr;
}

// The focused object of the focused window only: while a dialog is open, the control that
// opened it keeps its focused state inside the browser window behind. Where the toolkit cannot
// search for the state (GTK 4: a chooser's walk visits about 65 objects, 40-60 ms, and the run
// asks before every key it types), the object that reported gaining the focus last, or else the
// one a walk found, is taken while it still reads focused inside the same window (2-8 ms).
Ref focusedObject(pid_t browser)
{
    Ref window = focusedWindow(browser);
    if (!window)
        return nullptr;
    if (Ref found = atspi::firstWithState(window, ATSPI_STATE_FOCUSED))
        return found;
    for (const Ref& known : {GainedFocus, WalkedFocus})
        if (known && atspi::hasState(known, ATSPI_STATE_FOCUSED) && lies(known, window))
            return known;
    WalkedFocus =
        searchIn(window, FocusSearchLimit, [](const Ref& o) { return atspi::hasState(o, ATSPI_STATE_FOCUSED); });
    return WalkedFocus;
}

bool chooserInFront(pid_t browser) { return isChooser(focusedWindow(browser), browser); }

bool inChooserEntry(pid_t browser)
{
    Ref window = focusedWindow(browser);
    if (!isChooser(window, browser))
        return false;
    int role = atspi::role(focusedObject(browser));
    return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY;
}

// The action is GTK 3's: its chooser is a file chooser window, the widget inside one too. A GTK 4
// chooser is a plain dialog without it, whose whole tree a search would walk for nothing (about
// 0.1 s).
bool openChooserLocation(pid_t browser)
{
    Ref window = focusedWindow(browser);
    if (!isChooser(window, browser) || atspi::role(window) != ATSPI_ROLE_FILE_CHOOSER)
        return false;
    Ref widget = searchIn(window, MenuSearchLimit, [](const Ref& o) {
        std::vector<std::string> names = atspi::actions(o);
        return std::find(names.begin(), names.end(), "show_location") != names.end();
    });
    if (!widget)
        return false;
    std::vector<std::string> names = atspi::actions(widget);
    auto at = std::find(names.begin(), names.end(), "show_location");
    return atspi::doAction(widget, int(at - names.begin()));
}

int inlineCompletionLength(const Ref& field)
{
    auto all = atspi::textOf(field);
    auto selection = atspi::selectionOf(field);
    if (!all || !selection)
        return 0;
    return browser::inlineCompletion(*all, selection->first, selection->second);
}

}  // namespace tree
