// The picker phase of the install run: recognise the folder picker opened for this setup, go
// to the extension folder by typing its path into the go-to-folder field, check the folder
// once more and confirm it. From here on the focus guard holds the run inside the picker.
#include "setup.h"

#include "polls.h"

static constexpr int PickerPolls = 45, PathChecks = 20, ConfirmPolls = 35;

static bool isPicker(const Element& window)
{
    return belongs(window) && nativeModal(focusedElement()) && findNamedIn(window, CancelLabels, true) &&
           findNamedIn(window, ChooseLabels, true);
}

static void choosePicker()
{
    stage("choosing_extension_folder");
    bool found = pollUntil(PickerPolls, [] {
        Element window = focusedWindow();
        if (!isPicker(window))
            return false;
        PickerWindow = window;
        return true;
    });
    if (!found)
        fail("unexpected_ui");
}

static bool focusInPicker() { return belongs(focusedWindow()) && ownedPicker(); }

// The field may show the path in another Unicode composition; a completion or a lost
// character is a different folder.
static bool fieldHoldsPath(const Element& field, const std::string& folder)
{
    failUnlessFocused();
    if (!sameElement(focusedElement(), field))
        fail("unexpected_ui");
    AxValue value = attr(field, "AXValue");
    return value.kind == AxValue::Text && precomposed(value.text) == precomposed(folder);
}

static void navigateToFolder(const std::string& folder)
{
    NativeInput = true;
    stage("navigating_extension_folder");
    key(KeyG, FlagCommand | FlagShift);
    tick();
    Element field = focusedElement();
    if (!isTextInput(field))
        fail("unexpected_ui");
    if (!focusInPicker())
        fail("unexpected_ui");
    type(folder);
    bool holds = false;
    for (int i = 0; i < PathChecks && !holds; i++)
        if (!(holds = fieldHoldsPath(field, folder)))
            tick();
    if (!holds)
        fail("unexpected_ui");
    key(KeyReturn, 0);
    tick();
}

// The folder is checked again right before confirming: it may have changed while the
// picker was open, and only the companion extension's folder may be confirmed.
[[noreturn]] static void confirmFolder(const std::string& folder)
{
    stage("confirming_extension_folder");
    Element button;
    pollUntil(ConfirmPolls, [&] {
        button = findNamedIn(focusedWindow(), ChooseLabels, true);
        return button != nullptr;
    });
    if (!focusInPicker())
        fail("unexpected_ui");
    if (!button || !nativeModal(button) || !validExtension(folder))
        fail("unexpected_ui");
    press(button);
    finishRun();
}

void runPicker(const std::string& folder)
{
    choosePicker();
    navigateToFolder(folder);
    confirmFolder(folder);
}
