// A simulated browser for the setup helper's tests: an accessibility tree shaped like the real
// one (application, menu bar, windows with an address field and a web area, the extensions
// page with its toggle and cards, the native folder picker), reacting to presses and key
// strokes after the delays a real browser shows, with switches for the awkward cases.
#pragma once

#include "platform.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SimNode {
    std::optional<std::string> role, subrole, title, description, help;
    AxValue value;                   // AXValue
    std::optional<std::string> url;  // AXURL
    bool urlIsText = false;          // AXURL given as a text instead of a URL
    std::optional<bool> enabled;     // AXEnabled
    bool pressable = false;
    int titleElement = -1;  // AXTitleUIElement
    int parent = -1;
    std::vector<int> children;
    bool alive = true;  // dead or hidden nodes are not in the tree and answer nothing
    std::function<void()> onPress;
};

enum class PathDisplay { AsTyped, Decomposed, Completed, MissingLast };

struct SimSwitches {
    bool installed = true, running = true, launchFails = false, hasWindow = true;
    bool vietnamese = false;
    bool devModeOn = false, toggleAsText = false, toggleLabelledBy = false, toggleStuck = false;
    std::string toggleReads;  // when set, the toggle's value is this text whatever its state
    bool companionInstalled = false, cardWithoutReload = false;
    bool pickerAsWindow = false, pickerWithoutConfirm = false, pickerWithoutCancel = false;
    // The picker is a window of another process (a desktop service's chooser, its own pid)
    // presented as the browser's dialog; shownForBrowser false: a dialog of that process that
    // was not opened for the browser's window.
    bool pickerInHelper = false, shownForBrowser = true;
    bool dialogAlreadyOpen = false;      // a native dialog of the browser, open before the run
    bool oldDialogComesForward = false;  // "Load unpacked" brings that dialog forward instead
    bool noMenuBar = false, activationIgnored = false, noPickerOpens = false;
    bool firstWindowOnExtensions = false;  // the window open before the run shows the page
    int enhancedUiResult = AxSuccess;
    std::string refusePress;  // label of an element whose press the browser refuses
    std::string disabled;     // label of an element shown disabled
    PathDisplay pathDisplay = PathDisplay::AsTyped;
    std::string goToFieldRole = "AXTextField";
    std::string extensionsAddress = "chrome://extensions/";  // what the page reports as AXURL
    double childrenReadSeconds = 0;                          // a slow tree
    double readSeconds = 0;                                  // what every attribute read costs
    double launchDelay = 1.0, activateDelay = 0.3, newWindowDelay = 0.45, addressFocusDelay = 0.15, pageDelay = 0.6,
           pageContentDelay = 0.3, toggleDelay = 0.3, pickerDelay = 0.6, goToDelay = 0.1, goToReturnDelay = 0.3,
           typingDelay = 0;  // how late a field shows what was typed into it
    std::function<void()> onPickerOpen;
};

struct SimState {
    pid_t pid = 4242;      // the browser
    pid_t otherApp = 777;  // the application in front before the run
    pid_t helper = 5151;   // the process showing the picker when Sim.pickerInHelper
    int app = -1, menuBar = -1, firstWindow = -1, oldDialog = -1;
    int focusedWindow = -1, mainWindow = -1, focusedElement = -1;
    int picker = -1, goToField = -1, toggle = -1;
    bool started = false, devMode = false, selectAll = false;
    std::string typed;                  // what was typed into the focused field since it took focus
    std::string pickerFolder;           // where the picker has navigated to
    std::string confirmedFolder;        // the folder confirmed in the picker
    std::vector<std::string> reloaded;  // identifiers of the extensions reloaded
    std::vector<int> pressed;           // nodes whose press the browser accepted
    std::vector<SimNode> nodes;
};

extern SimSwitches Sim;
extern SimState Browser;

extern const char* const OtherExtensionId;

// The fake platform and the browser on it, as at a test's start.
void resetSimulation();
void ensureBrowser();  // builds the tree from the switches, once per test
int simNodeOf(const Element& e);
SimNode& simNode(int id);
int windowOf(int id);  // the window a node lies in, -1 outside any
AxValue textValue(const std::string& s);
Element simElement(int node);
int addNode(int parent, SimNode node);
std::string labelOfNode(int node);

void personActivates(pid_t pid);
void personFocusesWindow(int window);
int openExtraWindow();  // a second ordinary browser window, not focused
