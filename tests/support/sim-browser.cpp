// The simulated browser behind the setup helper's fake platform: its tree, the attribute
// reads, presses and key strokes, and the reactions they set off on the virtual timeline.
// Vietnamese labels are stored decomposed, as some toolkits report them, so the run's
// precomposition is exercised.
#include "sim-browser.h"

#include "fake-setup.h"
#include "setup.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>

// Answers the platform calls from a tree of nodes kept in Browser.nodes; an Element is only a
// handle around a node's index. Nodes are appended and later marked not alive rather than removed,
// so an index stays valid until resetSimulation. Key strokes and presses are logged, and most of
// their effects are scheduled with after, so the tree changes only once the virtual clock passes
// the delay set in Sim. Keys reach the focused element only while the right process is in front.
// ensureBrowser builds the starting tree on the first application lookup, so the switches that
// shape it must be set before then.
struct ElementData {
    int node;
};

SimSwitches Sim;
SimState Browser;

const char* const OtherExtensionId = "ehdhghieekdfdhopcoopnhbefandlpoo";

static constexpr uint16_t KeyLCode = 37, KeyReturnCode = 36, KeyGCode = 5;

// resetFake also drops the timeline events still pending, whose callbacks hold node numbers of the
// tree thrown away here.
void resetSimulation()
{
    resetFake();
    Sim = SimSwitches{};
    Browser = SimState{};
}

// Splits precomposed letters into base letter and marks: the "ệ" of "Tệp" becomes e, dot below,
// circumflex. utf8proc returns null for invalid UTF-8, and the text is then kept as it is. The
// buffer comes from malloc, hence the free.
static std::string decomposed(const std::string& s)
{
    char* out = reinterpret_cast<char*>(utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(s.c_str())));
    std::string result = out ? out : s;
    std::free(out);
    return result;
}

// The browser's own wording, English or Vietnamese.
static std::string say(const char* english, const char* vietnamese)
{
    return Sim.vietnamese ? decomposed(vietnamese) : english;
}

AxValue textValue(const std::string& s)
{
    AxValue v;
    v.kind = AxValue::Text;
    v.text = s;
    return v;
}

static AxValue numberValue(double n)
{
    AxValue v;
    v.kind = AxValue::Number;
    v.number = n;
    return v;
}

static AxValue refValue(int node)
{
    AxValue v;
    // A negative number stands for "no such node" and gives a default AxValue instead of a
    // reference, so callers can pass -1 straight through.
    if (node < 0)
        return v;
    v.kind = AxValue::Ref;
    v.element = simElement(node);
    return v;
}

static AxValue listValue(const std::vector<int>& nodes)
{
    AxValue v;
    v.kind = AxValue::List;
    for (int n : nodes)
        v.list.push_back(simElement(n));
    return v;
}

// A null element becomes -1, which live rejects, so the platform functions below need no null
// check of their own.
int simNodeOf(const Element& e) { return e ? e->node : -1; }

// Every read hands out a fresh reference, so the run must compare them with sameElement.
Element simElement(int node) { return std::make_shared<ElementData>(ElementData{node}); }

// Returns the index that identifies the node from now on. The push may move all nodes in memory,
// so a SimNode reference taken before this call must not be used after it; keep the index instead.
int addNode(int parent, SimNode node)
{
    node.parent = parent;
    Browser.nodes.push_back(std::move(node));
    int id = static_cast<int>(Browser.nodes.size()) - 1;
    if (parent >= 0)
        Browser.nodes[static_cast<size_t>(parent)].children.push_back(id);
    return id;
}

// at throws for an index out of range, and also for -1, which the cast turns into a huge number.
// Callers that may hold -1 check first.
static SimNode& node(int id) { return Browser.nodes.at(static_cast<size_t>(id)); }

SimNode& simNode(int id) { return node(id); }

// A node counts as live only if it and all its ancestors are alive, so marking a sheet or window
// dead takes everything inside with it. Before the browser has started nothing is live, not even
// the application node.
static bool live(int id)
{
    if (id < 0 || id >= static_cast<int>(Browser.nodes.size()))
        return false;
    for (int n = id; n >= 0; n = node(n).parent)
        if (!node(n).alive)
            return false;
    return Browser.started;
}

std::string labelOfNode(int id)
{
    const SimNode& n = node(id);
    // Nodes made by element carry an empty title, so their label is found in the description;
    // windows and dialogs with a real title answer with that.
    if (n.title && !n.title->empty())
        return *n.title;
    if (n.description)
        return *n.description;
    return n.role.value_or("?");
}

// The title is present but empty, so reading AXTitle gives an empty text rather than nothing, and
// the label can be read only from AXDescription.
static SimNode element(const std::string& role, const std::string& label)
{
    SimNode n;
    n.role = role;
    n.title = "";
    n.description = label;
    return n;
}

// Without onPress the button still accepts a press, which is logged and recorded in
// Browser.pressed but changes nothing else.
static int addButton(int parent, const std::string& label, std::function<void()> onPress = {})
{
    SimNode n = element("AXButton", label);
    n.pressable = true;
    n.onPress = std::move(onPress);
    return addNode(parent, n);
}

static int addText(int parent, const std::string& s)
{
    SimNode n;
    n.role = "AXStaticText";
    n.value = textValue(s);
    return addNode(parent, n);
}

// The search starts at the parent, so a window directly under the application answers -1; windowOf
// covers that case.
static int enclosingWindow(int id)
{
    for (int n = node(id).parent; n >= 0; n = node(n).parent)
        if (node(n).role == "AXWindow")
            return n;
    return -1;
}

// A sheet is not a window here: an element in a sheet belongs to the browser window that the sheet
// hangs on.
int windowOf(int id) { return node(id).role == "AXWindow" ? id : enclosingWindow(id); }

// Moving the focus also forgets the typed text and the selection. A caller that needs either must
// read it before this call or set it afterwards.
static void focusWindow(int window, int element)
{
    Browser.focusedWindow = window;
    Browser.focusedElement = element;
    Browser.typed.clear();
    Browser.selectAll = false;
}

// -- The extensions page -------------------------------------------------------------------

static void setDevMode(bool on)
{
    Browser.devMode = on;
    // The help text doubles as the marker that developerOnly sets, so the nodes that depend on the
    // mode need no separate list.
    for (SimNode& n : Browser.nodes)
        if (n.help && *n.help == "developer-only")
            n.alive = on;
    if (Browser.toggle < 0)
        return;
    // The state can be reported as a number or as text: 1 or "1" for on, 0 or "0" for off.
    node(Browser.toggle).value = Sim.toggleAsText ? textValue(on ? "1" : "0") : numberValue(on ? 1 : 0);
    // This overrides only what the box reports; Browser.devMode and the marked nodes still follow
    // the real state.
    if (!Sim.toggleReads.empty())
        node(Browser.toggle).value = textValue(Sim.toggleReads);
}

// Takes over the help text as the marker for setDevMode and starts the node in the current mode,
// so a node added later agrees with the rest of the page.
static SimNode developerOnly(SimNode n)
{
    n.help = "developer-only";
    n.alive = Browser.devMode;
    return n;
}

static void openPicker();

// With developer mode off a card shows only its name, Details and Remove. The ID text and Reload
// appear with the mode, and a card that is not reloadable has no Reload in either mode.
static void addCard(int list, const std::string& name, const std::string& id, bool reloadable)
{
    int card = addNode(list, element("AXGroup", ""));
    addText(card, name);
    SimNode idText;
    idText.role = "AXStaticText";
    idText.value = textValue("ID: " + id);
    addNode(card, developerOnly(idText));
    addButton(card, say("Details", "Chi tiết"));
    addButton(card, say("Remove", "Xóa"));
    if (!reloadable)
        return;
    SimNode reload = element("AXButton", say("Reload", "Tải lại"));
    reload.pressable = true;
    // id is captured by value because the press comes long after this call has returned.
    reload.onPress = [id] { Browser.reloaded.push_back(id); };
    addNode(card, developerOnly(reload));
}

static void addToggle(int header)
{
    SimNode toggle = element("AXCheckBox", say("Developer mode", "Chế độ dành cho nhà phát triển"));
    toggle.pressable = true;
    // The mode is inverted when the delay has passed, not at the press, so a second press inside
    // the delay flips it back again. A stuck toggle still reports a successful press.
    toggle.onPress = [] {
        if (!Sim.toggleStuck)
            after(Sim.toggleDelay, [] { setDevMode(!Browser.devMode); });
    };
    // In this variant the label sits in a text node of its own, reachable through
    // AXTitleUIElement. The text is added while description still holds the label; then both label
    // fields go, so that reading them gives nothing.
    if (Sim.toggleLabelledBy) {
        toggle.titleElement = addText(header, *toggle.description);
        toggle.description.reset();
        toggle.title.reset();
    }
    Browser.toggle = addNode(header, toggle);
}

static void buildExtensionsPage(int page)
{
    int header = addNode(page, element("AXGroup", ""));
    addText(header, say("Extensions", "Tiện ích"));
    addToggle(header);
    // The whole group is developer-only, so its buttons vanish with it through the ancestor check
    // in live and need no marker of their own.
    int toolbar = addNode(page, developerOnly(element("AXGroup", "")));
    addButton(toolbar, say("Load unpacked", "Tải tiện ích đã giải nén"), [] {
        // The press succeeds either way; with noPickerOpens the run can notice the failure only by
        // the dialog that never comes.
        if (!Sim.noPickerOpens)
            after(Sim.pickerDelay, openPicker);
    });
    addButton(toolbar, say("Pack extension", "Đóng gói tiện ích"));
    addButton(toolbar, say("Update", "Cập nhật"));
    int list = addNode(page, element("AXGroup", ""));
    addCard(list, "PDF Helper", OtherExtensionId, true);
    if (Sim.companionInstalled)
        addCard(list, CompanionExtensionName, CompanionExtensionId, !Sim.cardWithoutReload);
    // Runs last because the toggle has no value until now; this gives it the one that matches the
    // current mode.
    setDevMode(Browser.devMode);
}

static bool isExtensionsAddress(const std::string& address)
{
    // Only these two spellings match, with or without the final slash; an address with anything
    // after it, such as a query, counts as another page.
    return address == "chrome://extensions/" || address == "chrome://extensions";
}

static int webAreaOf(int window)
{
    for (int child : node(window).children)
        if (node(child).role == "AXWebArea")
            return child;
    return -1;
}

// Reuses the window's web area: its old children die and the address changes at once, while the
// content of the extensions page follows after pageContentDelay. In between the run sees the right
// address on an empty page. The window must have a web area, since node throws on -1.
static void navigate(int window, const std::string& address)
{
    int page = webAreaOf(window);
    for (int child : node(page).children)
        node(child).alive = false;
    bool extensions = isExtensionsAddress(address);
    // The page reports Sim.extensionsAddress, which need not be the address that was typed. Any
    // other input ends on a search page without content.
    node(page).url = extensions ? Sim.extensionsAddress : "https://www.google.com/search?q=x";
    focusWindow(window, page);
    if (extensions)
        after(Sim.pageContentDelay, [page] { buildExtensionsPage(page); });
}

// -- Windows and the menu bar ----------------------------------------------------------------

static int addBrowserWindow(const std::string& title)
{
    SimNode w = element("AXWindow", "");
    w.title = title;
    w.subrole = "AXStandardWindow";
    int window = addNode(Browser.app, w);
    // The toolbar has to be the window's first child, because focusAddressField takes it from the
    // front of the list.
    int toolbar = addNode(window, element("AXToolbar", ""));
    addButton(toolbar, say("Back", "Quay lại"));
    SimNode field = element("AXTextField", say("Address and search bar", "Thanh địa chỉ và tìm kiếm"));
    field.value = textValue("");
    addNode(toolbar, field);
    SimNode page = element("AXWebArea", "");
    page.url = "chrome://newtab/";
    addNode(window, page);
    return window;
}

static void openNewWindow()
{
    int window = addBrowserWindow(say("New Tab", "Thẻ mới"));
    Browser.mainWindow = window;
    focusWindow(window, webAreaOf(window));
}

static void buildMenuBar()
{
    Browser.menuBar = addNode(Browser.app, element("AXMenuBar", ""));
    for (const char* name : {"Apple", "Chrome"}) {
        SimNode item = element("AXMenuBarItem", name);
        item.pressable = true;
        addNode(Browser.menuBar, item);
    }
    SimNode file = element("AXMenuBarItem", say("File", "Tệp"));
    file.pressable = true;
    int fileItem = addNode(Browser.menuBar, file);
    int menu = addNode(fileItem, element("AXMenu", ""));
    addButton(menu, say("New Tab", "Thẻ mới"));
    addButton(menu, say("New Window", "Cửa sổ mới"), [] { after(Sim.newWindowDelay, openNewWindow); });
    addButton(menu, say("New Incognito Window", "Cửa sổ ẩn danh mới"));
    // The entries were made as buttons to share addButton; only the role changes, and they keep
    // their press handlers.
    for (int item : node(menu).children)
        node(item).role = "AXMenuItem";
    SimNode edit = element("AXMenuBarItem", say("Edit", "Chỉnh sửa"));
    edit.pressable = true;
    addNode(Browser.menuBar, edit);
}

static void closeDialog(int dialog)
{
    node(dialog).alive = false;
    // Focus returns to the main window with no element focused, so keys typed now reach no field.
    focusWindow(Browser.mainWindow, -1);
    // The browser comes back in front only if the helper was there; if the person has switched to
    // another application meanwhile, that one stays.
    if (Fake.frontmost == Browser.helper)
        Fake.frontmost = Browser.pid;
}

static int addNativeDialog(int parent, const std::string& role, bool withCancel, bool withChoose)
{
    SimNode d = element(role, "");
    // Only a dialog in a window of its own gets the dialog subrole, which focusAddressField uses
    // to tell it from a browser window. A sheet has no subrole.
    if (role == "AXWindow")
        d.subrole = "AXDialog";
    d.title = say("Open", "Mở");
    int dialog = addNode(parent, d);
    SimNode files = element("AXOutline", say("files", "tệp"));
    // The outline must be added first: outlineOf returns the dialog's first child.
    addNode(dialog, files);
    addButton(dialog, say("New Folder", "Thư mục mới"));
    if (withCancel)
        addButton(dialog, say("Cancel", "Hủy"), [dialog] { closeDialog(dialog); });
    if (withChoose)
        addButton(dialog, say("Select", "Chọn"), [dialog] {
            // The folder is taken at the moment of the press. If no path was entered before, that
            // is the picker's starting folder, /home/person.
            Browser.confirmedFolder = Browser.pickerFolder;
            closeDialog(dialog);
        });
    return dialog;
}

static int outlineOf(int dialog) { return node(dialog).children.front(); }

static void openPicker()
{
    // Here the older dialog takes the focus and no new picker is made, so Browser.picker keeps its
    // previous value and onPickerOpen does not run.
    if (Sim.dialogAlreadyOpen && Sim.oldDialogComesForward) {
        focusWindow(Browser.oldDialog, outlineOf(Browser.oldDialog));
        return;
    }
    // A picker in the helper process is given its own window even without pickerAsWindow, because
    // inHelperPicker recognises its elements by their enclosing window. Otherwise it is a sheet on
    // the window focused when the delay ends.
    bool ownWindow = Sim.pickerAsWindow || Sim.pickerInHelper;
    int owner = ownWindow ? Browser.app : Browser.focusedWindow;
    Browser.picker =
        addNativeDialog(owner, ownWindow ? "AXWindow" : "AXSheet", !Sim.pickerWithoutCancel, !Sim.pickerWithoutConfirm);
    Browser.pickerFolder = "/home/person";
    focusWindow(Browser.picker, outlineOf(Browser.picker));
    if (Sim.pickerInHelper)
        Fake.frontmost = Browser.helper;
    // Called last, so the hook finds the picker built, focused and, where set, the helper in
    // front.
    if (Sim.onPickerOpen)
        Sim.onPickerOpen();
}

static void startBrowser()
{
    Browser.started = true;
    if (Sim.hasWindow) {
        Browser.firstWindow = addBrowserWindow("Inbox");
        Browser.mainWindow = Browser.firstWindow;
        focusWindow(Browser.firstWindow, webAreaOf(Browser.firstWindow));
    }
    if (!Sim.noMenuBar)
        buildMenuBar();
    if (Sim.hasWindow && Sim.firstWindowOnExtensions)
        navigate(Browser.firstWindow, "chrome://extensions/");
    // The old dialog is added without taking the focus, so keys still go to the window focused
    // before it.
    if (Sim.dialogAlreadyOpen) {
        Browser.oldDialog = addNativeDialog(Browser.app, "AXWindow", true, true);
        if (!Sim.hasWindow)
            Browser.mainWindow = -1;
    }
}

// Builds once; later calls return because the application node exists. That node is made even when
// the browser is not running, but it is not live until startBrowser sets started.
void ensureBrowser()
{
    if (Browser.app >= 0)
        return;
    Fake.frontmost = Browser.otherApp;
    Browser.devMode = Sim.devModeOn;
    SimNode app = element("AXApplication", "");
    app.title = "Google Chrome";
    Browser.app = addNode(-1, app);
    if (Sim.running)
        startBrowser();
}

// The new window takes neither the main window's place nor the focus.
int openExtraWindow()
{
    int focused = Browser.focusedWindow, focusedElement = Browser.focusedElement;
    int window = addBrowserWindow("Other window");
    Browser.focusedWindow = focused;
    Browser.focusedElement = focusedElement;
    return window;
}

void personActivates(pid_t pid) { Fake.frontmost = pid; }

// Focus lands on the page, and whatever had been typed so far is forgotten by focusWindow.
void personFocusesWindow(int window)
{
    Browser.mainWindow = window;
    focusWindow(window, webAreaOf(window));
}

// -- Applications ------------------------------------------------------------------------

std::optional<std::string> applicationLocation(const std::string& bundleId)
{
    ensureBrowser();
    if (bundleId != "com.google.Chrome" || !Sim.installed)
        return std::nullopt;
    return "/Applications/Google Chrome.app";
}

std::vector<pid_t> runningProcesses(const std::string& bundleId)
{
    ensureBrowser();
    if (bundleId != "com.google.Chrome" || !Browser.started)
        return {};
    return {Browser.pid};
}

// Returns the process id at once, but until launchDelay has passed runningProcesses stays empty
// and every attribute read gives nothing. A failed launch is logged too and returns 0.
pid_t launchApplication(const std::string&)
{
    logEvent("launch");
    if (Sim.launchFails)
        return 0;
    after(Sim.launchDelay, [] {
        startBrowser();
        Fake.frontmost = Browser.pid;
    });
    return Browser.pid;
}

// The request is logged even when it has no effect. Whether the browser runs is checked after the
// delay, so activating during a launch works if the start comes first.
void activateApplication(pid_t pid)
{
    logEvent("activate");
    if (pid != Browser.pid || Sim.activationIgnored)
        return;
    after(Sim.activateDelay, [] {
        if (Browser.started)
            Fake.frontmost = Browser.pid;
    });
}

// -- Accessibility ------------------------------------------------------------------------

Element applicationElement(pid_t pid) { return simElement(pid == Browser.pid ? Browser.app : -1); }

// Time-outs have no effect here; slow answers are played by the read delays in Sim.
void setMessagingTimeout(const Element&, double) {}

// Looks only at each child's own alive flag. The ancestors are covered by readAttribute, which has
// already checked that the parent is live.
static std::vector<int> liveChildren(int id, const char* role = nullptr)
{
    std::vector<int> out;
    for (int child : node(id).children)
        if (node(child).alive && (!role || node(child).role == role))
            out.push_back(child);
    return out;
}

static AxValue optionalText(const std::optional<std::string>& s) { return s ? textValue(*s) : AxValue{}; }

// A window or element that has died since it was focused is reported as nothing rather than as a
// dead reference.
static AxValue applicationAttribute(const std::string& name)
{
    if (name == "AXWindows")
        return listValue(liveChildren(Browser.app, "AXWindow"));
    if (name == "AXFocusedWindow")
        return refValue(live(Browser.focusedWindow) ? Browser.focusedWindow : -1);
    if (name == "AXMainWindow")
        return refValue(live(Browser.mainWindow) ? Browser.mainWindow : -1);
    if (name == "AXFocusedUIElement")
        return refValue(live(Browser.focusedElement) ? Browser.focusedElement : -1);
    if (name == "AXMenuBar")
        return refValue(live(Browser.menuBar) ? Browser.menuBar : -1);
    return {};
}

static AxValue nodeAttribute(int id, const std::string& name)
{
    const SimNode& n = node(id);
    if (name == "AXRole")
        return optionalText(n.role);
    if (name == "AXSubrole")
        return optionalText(n.subrole);
    if (name == "AXTitle")
        return optionalText(n.title);
    if (name == "AXDescription")
        return optionalText(n.description);
    if (name == "AXHelp")
        return optionalText(n.help);
    if (name == "AXValue")
        return n.value;
    if (name == "AXChildren")
        return listValue(liveChildren(id));
    if (name == "AXParent")
        return refValue(n.parent);
    if (name == "AXTitleUIElement")
        return refValue(n.titleElement);
    if (name == "AXSheets")
        return listValue(liveChildren(id, "AXSheet"));
    if (name == "AXWindow")
        return refValue(enclosingWindow(id));
    if (name == "AXURL" && n.url) {
        AxValue v = textValue(*n.url);
        // The address comes as a URL value unless the node asks for plain text, so the run meets
        // both forms.
        if (!n.urlIsText)
            v.kind = AxValue::Url;
        return v;
    }
    // A node without the enabled setting gives no answer at all, which differs from answering
    // false.
    if (name == "AXEnabled" && n.enabled) {
        AxValue v;
        v.kind = AxValue::Boolean;
        v.boolean = *n.enabled;
        return v;
    }
    return {};
}

AxValue readAttribute(const Element& e, const std::string& name)
{
    int id = simNodeOf(e);
    // Both costs apply to a children read: with 0.2 s for children and 0.01 s for any read it
    // takes 0.21 s. The time passes before the live check, so timeline events can remove the
    // element during its own read. Only the index is held across advance, since those events may
    // add nodes and move the list.
    if (name == "AXChildren" && Sim.childrenReadSeconds > 0)
        advance(Sim.childrenReadSeconds);
    if (Sim.readSeconds > 0)
        advance(Sim.readSeconds);
    if (!live(id))
        return {};
    if (id == Browser.app) {
        // Only the windows, focus and menu bar are special to the application; other names, such
        // as its role and children, fall through to the general answer.
        AxValue v = applicationAttribute(name);
        if (v.kind != AxValue::Nothing)
            return v;
    }
    AxValue v = nodeAttribute(id, name);
    // The switch is decomposed before comparing because Vietnamese labels are stored that way;
    // plain ASCII labels are unchanged by it.
    if (name == "AXEnabled" && !Sim.disabled.empty() && labelOfNode(id) == decomposed(Sim.disabled)) {
        v.kind = AxValue::Boolean;
        v.boolean = false;
    }
    return v;
}

// The value is dropped and the tree stays as it is; only the result code for this one attribute of
// the application can be chosen.
int writeAttribute(const Element& e, const std::string& name, const AxValue&)
{
    logEvent("set " + name);
    if (simNodeOf(e) != Browser.app || name != "AXEnhancedUserInterface")
        return AxAttributeUnsupported;
    return Sim.enhancedUiResult;
}

std::vector<std::string> actionNames(const Element& e)
{
    int id = simNodeOf(e);
    if (!live(id))
        return {};
    if (node(id).pressable)
        return {"AXShowMenu", "AXPress"};
    return {"AXShowMenu"};
}

// The order decides what the records show: a press on a dead element leaves no trace, a refused
// one is in the log only, and an accepted one is also in Browser.pressed.
int performAction(const Element& e, const std::string& action)
{
    int id = simNodeOf(e);
    if (!live(id) || action != "AXPress")
        return AxFailure;
    std::string label = labelOfNode(id);
    logEvent("press " + label);
    if (!node(id).pressable)
        return AxFailure;
    if (!Sim.refusePress.empty() && label == decomposed(Sim.refusePress))
        return AxCannotComplete;
    Browser.pressed.push_back(id);
    // A handler that adds nodes must do so through after. The function is stored in the node
    // itself, and a growing list would move it while it is running.
    if (node(id).onPress)
        node(id).onPress();
    return AxSuccess;
}

// The test for a negative id comes before windowOf, which would throw on it.
static bool inHelperPicker(int id)
{
    return Sim.pickerInHelper && Browser.picker >= 0 && id >= 0 && windowOf(id) == Browser.picker;
}

// A dead element belongs to no process and gives 0.
pid_t elementPid(const Element& e)
{
    int id = simNodeOf(e);
    if (!live(id))
        return 0;
    return inHelperPicker(id) ? Browser.helper : Browser.pid;
}

// True only for the picker's window itself, not for the elements inside it, and only while the
// helper process owns it.
bool shownForApplication(const Element& window, pid_t app)
{
    int id = simNodeOf(window);
    return live(id) && id == Browser.picker && inHelperPicker(id) && Sim.shownForBrowser && app == Browser.pid;
}

// Compares node numbers, since two reads of one node give different pointers. Null elements and
// elements for no node equal nothing, not even each other.
bool sameElement(const Element& a, const Element& b)
{
    return a && b && simNodeOf(a) >= 0 && simNodeOf(a) == simNodeOf(b);
}

// -- Keyboard -------------------------------------------------------------------------------

// The helper's picker takes keys while it is in front, as the browser's windows do.
static bool browserHasKeyboard()
{
    if (!Browser.started)
        return false;
    // With the helper in front, keys count only if its picker also holds the focus; a focused
    // browser window gets none.
    if (Fake.frontmost == Browser.helper)
        return inHelperPicker(Browser.focusedWindow);
    return Fake.frontmost == Browser.pid;
}

static bool isField(int id) { return live(id) && (node(id).role == "AXTextField" || node(id).role == "AXComboBox"); }

// This is both what the go-to field displays and the folder that Return opens. For a typed
// "/tmp/ext", Completed gives "/tmp/ext-old" and MissingLast "/tmp/ex".
static std::string shownPath(const std::string& typed)
{
    switch (Sim.pathDisplay) {
    case PathDisplay::AsTyped:
        return typed;
    case PathDisplay::Decomposed:
        return decomposed(typed);
    case PathDisplay::Completed:
        return typed + "-old";
    case PathDisplay::MissingLast:
        // Empty text stays empty: size() - 1 wraps to the largest value, and substr cuts the count
        // to what is there.
        return typed.substr(0, typed.size() - 1);
    }
    return typed;
}

static void showTyped(int field)
{
    // Only the go-to field distorts its text; the address field shows exactly what was typed.
    bool path = field == Browser.goToField;
    node(field).value = textValue(path ? shownPath(Browser.typed) : Browser.typed);
}

static void focusAddressField()
{
    int window = Browser.focusedWindow;
    // Runs after a delay, so it looks at the window focused by then. Dialogs are left out because
    // they have no address field.
    if (!live(window) || node(window).role != "AXWindow" || node(window).subrole == "AXDialog")
        return;
    int toolbar = node(window).children.front();
    for (int child : node(toolbar).children)
        if (node(child).role == "AXTextField") {
            focusWindow(window, child);
            // Set after focusWindow, which clears it. The next text then replaces the old instead
            // of being added to it.
            Browser.selectAll = true;
        }
}

static void openGoToField()
{
    // Checked when the delay ends: if the picker has closed or lost the focus meanwhile, the
    // shortcut has no effect.
    if (!live(Browser.picker) || Browser.focusedWindow != Browser.picker)
        return;
    int sheet = addNode(Browser.picker, element("AXSheet", ""));
    SimNode field = element(Sim.goToFieldRole, say("Go to the folder:", "Đi tới thư mục:"));
    field.value = textValue("");
    Browser.goToField = addNode(sheet, field);
    focusWindow(Browser.picker, Browser.goToField);
}

static void enterGoToField()
{
    int field = Browser.goToField;
    // Read before focusWindow empties Browser.typed. Text that arrived between Return and this
    // moment is therefore part of the path.
    std::string path = shownPath(Browser.typed);
    // Killing the field's sheet takes the field with it; focus then goes back to the picker's file
    // list.
    node(node(field).parent).alive = false;
    Browser.pickerFolder = path;
    focusWindow(Browser.picker, outlineOf(Browser.picker));
}

static void pressReturn()
{
    int field = Browser.focusedElement;
    // With nothing focused the element is -1, which must not match a go-to field that is itself
    // unset.
    if (field >= 0 && field == Browser.goToField) {
        after(Sim.goToReturnDelay, enterGoToField);
        return;
    }
    if (!isField(field))
        return;
    // Window and address are fixed at the key press, unlike the go-to path, so a later change of
    // focus or text does not alter where the page goes.
    int window = Browser.focusedWindow;
    std::string address = Browser.typed;
    after(Sim.pageDelay, [window, address] { navigate(window, address); });
}

// Every stroke is logged, even one that reaches nobody; Return without modifiers reads "key 36
// down 0x0". Only key-down acts, and the flags must match exactly, so Command-L with Shift held
// does nothing.
void postKey(uint16_t virtualKey, bool down, uint64_t flags)
{
    char entry[64];
    std::snprintf(entry, sizeof entry, "key %u %s 0x%llx", virtualKey, down ? "down" : "up",
                  static_cast<unsigned long long>(flags));
    logEvent(entry);
    if (!down || !browserHasKeyboard())
        return;
    if (virtualKey == KeyLCode && flags == FlagCommand)
        after(Sim.addressFocusDelay, focusAddressField);
    if (virtualKey == KeyGCode && flags == (FlagCommand | FlagShift))
        after(Sim.goToDelay, openGoToField);
    if (virtualKey == KeyReturnCode && flags == 0)
        pressReturn();
}

static std::string utf8Of(const std::u16string& units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); i++) {
        char32_t c = units[i];
        // A high surrogate joins the unit after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600. The ++i skips the second half, and the largest code point needs the four
        // bytes of buf.
        if ((c & 0xFC00) == 0xD800 && i + 1 < units.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        utf8proc_uint8_t buf[4];
        out.append(reinterpret_cast<char*>(buf),
                   static_cast<size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf)));
    }
    return out;
}

// The field takes the text at once; its value may show it only later.
static void typeInto(int field, const std::string& s)
{
    if (Browser.focusedElement != field || !isField(field))
        return;
    // The first text after the address shortcut replaces the selected content; further chunks are
    // appended.
    if (Browser.selectAll)
        Browser.typed.clear();
    Browser.selectAll = false;
    Browser.typed += s;
    if (Sim.typingDelay <= 0)
        return showTyped(field);
    // Each delayed update keeps its own copy of the text so far. Chunks "/tmp" and "/ext" make the
    // field show "/tmp" first and "/tmp/ext" later, even if both were typed before the first
    // update.
    std::string shown = Browser.typed;
    after(Sim.typingDelay,
          [field, shown] { node(field).value = textValue(field == Browser.goToField ? shownPath(shown) : shown); });
}

void postUnicodeKey(bool down, const std::u16string& units)
{
    std::string s = utf8Of(units);
    logEvent(std::string("text ") + (down ? "down " : "up ") + s);
    // The key-up half carries the same text, so acting on it as well would type everything twice.
    if (!down || !browserHasKeyboard())
        return;
    typeInto(Browser.focusedElement, s);
}
