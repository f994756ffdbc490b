// The setup helper's accessibility toolkit: attribute reads, tree walks, label matching, the
// tests that tell the setup's own windows and the native folder picker apart, the focus guard,
// and the only three ways the run acts on the browser: press, key and type.
#include "setup.h"

#include <algorithm>
#include <cstddef>

// Label alternatives in the order they are tried, stored precomposed.
const LabelList FileLabels = {"File", "T\u1ec7p"};
const LabelList NewWindowLabels = {"New Window", "C\u1eeda s\u1ed5 m\u1edbi"};
const LabelList DeveloperModeLabels = {"Developer mode",
                                       "Ch\u1ebf \u0111\u1ed9 d\u00e0nh cho nh\u00e0 ph\u00e1t tri\u1ec3n",
                                       "Ch\u1ebf \u0111\u1ed9 nh\u00e0 ph\u00e1t tri\u1ec3n"};
const LabelList ReloadLabels = {"Reload", "Reload extension", "T\u1ea3i l\u1ea1i",
                                "T\u1ea3i l\u1ea1i ti\u1ec7n \u00edch"};
const LabelList LoadUnpackedLabels = {"Load unpacked", "T\u1ea3i ti\u1ec7n \u00edch \u0111\u00e3 gi\u1ea3i n\u00e9n"};
const LabelList CancelLabels = {"Cancel", "H\u1ee7y"};
const LabelList ChooseLabels = {"Open",    "Select",    "Select Folder",
                                "M\u1edf", "Ch\u1ecdn", "Ch\u1ecdn th\u01b0 m\u1ee5c"};

static const char* const TextAttributes[] = {"AXTitle", "AXDescription", "AXValue", "AXHelp"};

static constexpr size_t WalkLimit = 6000;
static constexpr int ModalChainLimit = 32;
static constexpr int BelongsChainLimit = 12;
static constexpr size_t ChunkUnits = 16;

AxValue attr(const Element& e, const std::string& name)
{
    if (!e)
        return {};
    return readAttribute(e, name);
}

Element elementAttr(const Element& e, const std::string& name)
{
    AxValue v = attr(e, name);
    return v.kind == AxValue::Ref ? v.element : nullptr;
}

std::string textAttr(const Element& e, const std::string& name)
{
    AxValue v = attr(e, name);
    return v.kind == AxValue::Text ? v.text : "";
}

std::string text(const Element& e)
{
    std::string joined;
    bool first = true;
    for (const char* name : TextAttributes) {
        AxValue v = attr(e, name);
        if (v.kind != AxValue::Text)
            continue;
        if (!first)
            joined += "\n";
        joined += v.text;
        first = false;
    }
    return joined;
}

// Breadth-first. An element's children are read only while fewer than WalkLimit elements are
// known, so the walk ends after about that many. Every read may cost up to the messaging
// time-out: the deadline is tested before each element, and the walk stops at the first match.
Element firstDescendant(const Element& root, const std::function<bool(const Element&)>& matches)
{
    std::vector<Element> list{root};
    for (size_t cursor = 0; cursor < list.size(); cursor++) {
        if (!timeLeft())
            fail("timeout");
        if (matches(list[cursor]))
            return list[cursor];
        if (list.size() >= WalkLimit)
            continue;
        AxValue children = attr(list[cursor], "AXChildren");
        if (children.kind != AxValue::List)
            continue;
        for (const Element& child : children.list)
            list.push_back(child);
    }
    return nullptr;
}

static std::vector<std::string> lines(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(s.substr(start, nl - start));
    out.push_back(s.substr(start));
    return out;
}

static std::string labelText(const Element& e)
{
    Element title = elementAttr(e, "AXTitleUIElement");
    if (title)
        return text(e) + "\n" + text(title);
    return text(e);
}

static bool labelMatches(const Element& e, const LabelList& labels)
{
    for (const std::string& line : lines(labelText(e))) {
        std::string candidate = precomposed(trimmed(line));
        for (const std::string& label : labels)
            if (sameIgnoringCase(candidate, label))
                return true;
    }
    return false;
}

static bool pressable(const Element& e)
{
    for (const std::string& name : actionNames(e))
        if (name == "AXPress")
            return true;
    return false;
}

Element findNamedIn(const Element& root, const LabelList& labels, bool nativeOnly)
{
    if (!root)
        return nullptr;
    return firstDescendant(root, [&](const Element& e) {
        return labelMatches(e, labels) && (!nativeOnly || nativeModal(e)) && pressable(e);
    });
}

static std::string urlText(const AxValue& v)
{
    switch (v.kind) {
    case AxValue::Url:
    case AxValue::Text:
        return v.text;
    case AxValue::Number:
        return std::to_string(v.number);
    case AxValue::Boolean:
        return v.boolean ? "1" : "0";
    default:
        return "";
    }
}

static bool isExtensionsAddress(const std::string& address)
{
    return address == "chrome://extensions/" || address == "chrome://extensions";
}

Element webArea(const Element& app)
{
    Element window = elementAttr(app, "AXFocusedWindow");
    if (!window)
        return nullptr;
    return firstDescendant(window, [](const Element& e) {
        return textAttr(e, "AXRole") == "AXWebArea" && isExtensionsAddress(urlText(attr(e, "AXURL")));
    });
}

Element focusedWindow() { return elementAttr(AppRoot, "AXFocusedWindow"); }
Element focusedElement() { return elementAttr(AppRoot, "AXFocusedUIElement"); }

bool isTextInput(const Element& e)
{
    std::string role = textAttr(e, "AXRole");
    return role == "AXTextField" || role == "AXComboBox";
}

static bool isSheetOrDialog(const Element& e)
{
    std::string role = textAttr(e, "AXRole");
    return role == "AXSheet" || role == "AXDialog" || textAttr(e, "AXSubrole") == "AXDialog";
}

bool nativeModal(const Element& e)
{
    bool modalSeen = false;
    Element current = e;
    for (int examined = 1; current; examined++) {
        if (textAttr(current, "AXRole") == "AXWebArea")
            return false;
        if (isSheetOrDialog(current))
            modalSeen = true;
        if (sameElement(current, AppRoot))
            return modalSeen;
        if (examined == ModalChainLimit)
            return false;
        current = elementAttr(current, "AXParent");
    }
    return false;
}

static bool isSetupOrPicker(const Element& e) { return sameElement(e, SetupWindow) || sameElement(e, PickerWindow); }

static bool insideSetupOrPicker(const Element& window)
{
    Element current = window;
    for (int examined = 0; current && examined < BelongsChainLimit; examined++) {
        if (isSetupOrPicker(current))
            return true;
        current = elementAttr(current, "AXParent");
    }
    return false;
}

static bool sheetOf(const Element& owner, const Element& window)
{
    AxValue sheets = attr(owner, "AXSheets");
    if (sheets.kind != AxValue::List)
        return false;
    for (const Element& sheet : sheets.list)
        if (sameElement(window, sheet) || sameElement(window, elementAttr(sheet, "AXWindow")))
            return true;
    return false;
}

static bool openedBefore(const Element& window)
{
    for (const Element& before : WindowsBeforePicker)
        if (sameElement(window, before))
            return true;
    return false;
}

// A dialog another process shows for the browser's request: a desktop service's file chooser,
// opened for one of the browser's windows.
static bool shownForBrowser(const Element& window) { return shownForApplication(window, ChromePID); }

// A picker in a window of its own is tied to the setup by nothing but timing: a native sheet
// or dialog of the browser's process, or one shown for it, that appeared after "Load
// unpacked", while the setup window is the browser's main window.
static bool freshPicker(const Element& window)
{
    return Picking && !PickerWindow && nativeModal(window) &&
           sameElement(elementAttr(AppRoot, "AXMainWindow"), SetupWindow) &&
           (elementPid(window) == ChromePID || shownForBrowser(window)) && !openedBefore(window);
}

bool belongs(const Element& window)
{
    if (!window)
        return false;
    if (isSetupOrPicker(window) || insideSetupOrPicker(window))
        return true;
    if (sheetOf(SetupWindow, window) || sheetOf(PickerWindow, window))
        return true;
    return freshPicker(window);
}

bool ownedPicker()
{
    if (!belongs(focusedWindow()))
        return false;
    return nativeModal(focusedElement());
}

// The browser is in front, or, once "Load unpacked" was pressed, the process showing the
// browser's focused window for it (a desktop service's chooser): the person has not switched
// applications then. Any other window of that process, or any other application, has.
static bool browserInFront()
{
    pid_t front = frontmostPid();
    if (front == ChromePID)
        return true;
    if (!Picking || front == 0)
        return false;
    Element window = focusedWindow();
    return elementPid(window) == front && shownForBrowser(window);
}

void failUnlessFocused()
{
    if (!browserInFront())
        fail("focus_changed");
    if (!timeLeft())
        fail("timeout");
    Element window = focusedWindow();
    if (SetupWindow && !Picking && !sameElement(window, SetupWindow))
        fail("focus_changed");
    if (Picking && PickerWindow && !ownedPicker())
        fail("focus_changed");
    if (NativeInput && !ownedPicker())
        fail("unexpected_ui");
}

static bool readsFalse(const AxValue& v)
{
    return (v.kind == AxValue::Boolean && !v.boolean) || (v.kind == AxValue::Number && v.number == 0);
}

void press(const Element& e)
{
    failUnlessFocused();
    if (!e)
        fail("unexpected_ui");
    if (readsFalse(attr(e, "AXEnabled")))
        fail("unexpected_ui");
    if (performAction(e, "AXPress") != AxSuccess)
        fail("unexpected_ui");
}

void key(uint16_t virtualKey, uint64_t flags)
{
    failUnlessFocused();
    if (!inputPostingAllowed())
        fail("input_permission_required");
    postKey(virtualKey, true, flags);
    postKey(virtualKey, false, flags);
}

static bool isHighSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xD800; }

void type(const std::string& utf8)
{
    std::u16string units = toUtf16(utf8);
    for (size_t start = 0; start < units.size();) {
        failUnlessFocused();
        if (!inputPostingAllowed())
            fail("input_permission_required");
        size_t count = std::min(ChunkUnits, units.size() - start);
        if (start + count < units.size() && isHighSurrogate(units[start + count - 1]))
            count--;
        std::u16string chunk = units.substr(start, count);
        postUnicodeKey(true, chunk);
        postUnicodeKey(false, chunk);
        start += count;
    }
}
