// The setup helper's logic as its files share it: the run state, the run frame (stage, fail,
// tick), the folder check, the accessibility toolkit and the install run.
#pragma once

#include "platform.h"

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Run state: one run per process, everything starts empty; resetRunState empties it again.
extern double Deadline;                           // the preamble, once
extern pid_t ChromePID;                           // openChrome, once
extern Element AppRoot;                           // openChrome, once
extern std::string Stage;                         // stage
extern Element SetupWindow;                       // openSetupWindow, once
extern std::vector<Element> WindowsBeforePicker;  // loadExtension, once
extern bool Picking;                              // loadExtension, once: the picker is awaited
extern Element PickerWindow;                      // choosePicker, once
extern bool NativeInput;                          // navigateToFolder, once: keys go to the picker

extern const char* const CompanionExtensionName;
extern const char* const CompanionExtensionId;

// Entry (entry.cpp)
int setupMain(const std::vector<std::string>& args);  // the whole program; ends the process

// Run frame (run-frame.cpp)
void emitLine(const nlohmann::json& line);  // one output line; bytes not UTF-8 become U+FFFD
void stage(const std::string& name);
[[noreturn]] void fail(const std::string& code);
[[noreturn]] void failAx(int axError);  // the AX error line of the enhanced-interface step
[[noreturn]] void finishRun();          // the done line, status 0
void tick();
bool timeLeft();
void resetRunState();  // for running several runs in one process

// Folder check
bool validExtension(const std::string& path);
std::string extensionIdOf(const std::string& keyBytes);
bool decodeBase64(const std::string& in, std::string& out);

// Unicode helpers
std::string precomposed(const std::string& s);  // NFC; the input itself when not valid UTF-8
std::string lowered(const std::string& s);      // NFC and lower case
bool sameIgnoringCase(const std::string& a, const std::string& b);
std::string trimmed(const std::string& s);  // white space and newlines off both ends
bool validUtf8(const std::string& s);
std::u16string toUtf16(const std::string& s);

// Accessibility toolkit
using LabelList = std::vector<std::string>;
extern const LabelList FileLabels, NewWindowLabels, DeveloperModeLabels, ReloadLabels, LoadUnpackedLabels, CancelLabels,
    ChooseLabels;

AxValue attr(const Element& e, const std::string& name);
Element elementAttr(const Element& e, const std::string& name);   // absent unless an element
std::string textAttr(const Element& e, const std::string& name);  // empty unless a text
std::string text(const Element& e);
// The first element of the tree under root, root included, breadth-first, that matches; absent
// when none does. At most about 6,000 elements; past the deadline the run fails with "timeout".
Element firstDescendant(const Element& root, const std::function<bool(const Element&)>& matches);
Element findNamedIn(const Element& root, const LabelList& labels, bool nativeOnly);
Element webArea(const Element& app);
Element focusedWindow();             // the browser's focused window
Element focusedElement();            // the browser's focused element
bool isTextInput(const Element& e);  // a text field or a combo box
bool nativeModal(const Element& e);
bool belongs(const Element& window);
bool ownedPicker();
// The run may go on: the browser (or the chooser shown for it) is in front, its focused window is
// the one the step expects, and time is left; otherwise the run ends here with the reason.
void failUnlessFocused();
void press(const Element& e);
void key(uint16_t virtualKey, uint64_t flags);
void type(const std::string& utf8);

constexpr uint16_t KeyL = 37, KeyReturn = 36, KeyG = 5;

// Install run
[[noreturn]] void runInstall(const std::string& folder);
[[noreturn]] void runPicker(const std::string& folder);
