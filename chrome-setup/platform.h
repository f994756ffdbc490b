// The operating-system services the setup helper's logic needs, in the logic's own words.
// One backend is linked in: linux/ for the program (platform-linux.cpp for the process and the
// desktop, handing the desktop to platform-gnome.cpp on GNOME on Wayland; the tree-*.cpp files
// for the browser's interface), the simulated browser of tests/support/ for the tests. Accessibility names are the AX names (AXTitle, AXPress...);
// a backend translates them to its own toolkit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An opaque reference to a user-interface object of another process. Each backend defines
// ElementData; an empty pointer is the absent element. Two references to the same object
// need not share an address: compare them with sameElement.
struct ElementData;
using Element = std::shared_ptr<ElementData>;

// A value read from an accessibility attribute. Texts are UTF-8; a URL carries its absolute
// string in text; lists hold elements.
struct AxValue {
    enum Kind { Nothing, Text, Number, Boolean, Ref, List, Url };
    Kind kind = Nothing;
    std::string text;
    double number = 0;
    bool boolean = false;
    Element element;
    std::vector<Element> list;
};

// Accessibility result codes the logic tells apart.
constexpr int AxSuccess = 0;
constexpr int AxFailure = -25200;
constexpr int AxCannotComplete = -25204;
constexpr int AxAttributeUnsupported = -25205;
constexpr int AxNotImplemented = -25208;

// Key event flags, as the logic names them.
constexpr uint64_t FlagCommand = 0x100000;
constexpr uint64_t FlagShift = 0x20000;

// The start: called once by the program's entry, before anything else. onDesktopLost runs when
// the desktop goes away mid-run, when nothing is left to give back; it reports the run's failure
// and ends the process.
void startPlatform(void (*onDesktopLost)());

// Permissions
bool accessibilityTrusted();                      // may use accessibility now; never prompts
bool accessibilityTrustedPrompting(bool prompt);  // same answer; prompt=true also asks the system
                                                  // to show its permission prompt when false
bool inputPostingAllowed();                       // may post synthesized input events

// Time
double now();                      // seconds on one clock that only moves forward
void runLoopWait(double seconds);  // waits, letting pending platform events through

// Applications
std::optional<std::string> applicationLocation(const std::string& bundleId);  // nothing: not installed
std::vector<pid_t> runningProcesses(const std::string& bundleId);             // running instances, first is used
pid_t launchApplication(const std::string& location);                         // starts it asynchronously; 0 on failure
void activateApplication(pid_t pid);  // asks to bring it to the front, ignoring other apps
pid_t frontmostPid();                 // the frontmost application's pid, 0 when none

// Accessibility
Element applicationElement(pid_t pid);                                            // never fails; reads on it may
void setMessagingTimeout(const Element& app, double seconds);                     // bounds every request to app
AxValue readAttribute(const Element& e, const std::string& name);                 // Nothing on any failure
int writeAttribute(const Element& e, const std::string& name, const AxValue& v);  // result code
std::vector<std::string> actionNames(const Element& e);                           // empty on failure
int performAction(const Element& e, const std::string& action);                   // AxSuccess when accepted
pid_t elementPid(const Element& e);                                               // 0 on failure
bool sameElement(const Element& a, const Element& b);                             // same object; false if either absent
// A dialog that another process shows on app's behalf, opened for one of app's windows (a
// desktop service's file chooser); false for app's own windows, and on any failure.
bool shownForApplication(const Element& window, pid_t app);

// Synthesized keyboard input, reaching the frontmost application like the person's typing
void postKey(uint16_t virtualKey, bool down, uint64_t flags);  // flags replace the event's own
void postUnicodeKey(bool down, const std::u16string& units);   // virtual key 0, no flags

// Output and the end of the process
void writeLine(std::string_view line);  // writes line and "\n" to standard output, then flushes
[[noreturn]] void exitProcess(int status);
