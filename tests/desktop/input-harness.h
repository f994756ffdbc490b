// Runs the Linux platform layer's main loop on a thread of a test program against a test desktop
// with the fixture, so tests and benchmarks call the input operations as the helper does: on the
// loop's thread, one after another. Taps see what the fixture's desktop sees.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "desktop.h"

struct TapRecord {
    uint32_t type = 0;
    int64_t userData = 0;
};

// Starts the desktop, the loop thread, the event source and both listen taps (mouse and keys as
// the session guard asks for them). False with why.
bool startInputHarness(std::string& why);
void stopInputHarness();
Desktop& harnessDesktop();
// Runs work on the loop's thread and waits for it.
void onLoop(const std::function<void()>& work);
// Waits until the taps have seen no new event for a moment, then hands back the tap events seen
// since the last call.
std::vector<TapRecord> takeTapEvents();
// Types text as the keyboard action does: under an ASCII group when the current one types no
// ASCII, chunks of at most 16 UTF-16 units (a surrogate pair is never split), a key-down and
// key-up each, 0.012 s after each, then the end of typing.
void typeLikeTheHelper(const std::u16string& text, int64_t userData);
// The fixture's last "changed name" text once it equals expected or the time is up.
std::string waitForNameText(const std::string& expected, double seconds);
// Waits until the keys typing borrowed have been given back (a moment after typing ends).
bool waitForKeysGivenBack(double seconds);
// Waits until the window manager has used no CPU time for 0.2 s: it re-reads its key bindings
// after every keymap change, and holds a clicked pointer frozen until it has caught up.
bool waitForWindowManagerIdle(double seconds);
// Empties the fixture's name field with Control+A and Backspace.
void clearNameField(int64_t userData);
std::u16string utf16(const std::string& utf8);
