// Input on the X side: observing every device's events through XInput2 raw events, telling the
// events this program posted (XTest, remembered per class) from the person's, the keyboards' idle
// counters, the pointer, and posting pointer and key events that are remembered as our own.
#pragma once

#include <cstdint>
#include <vector>

#include "x11.h"

namespace x11 {

// Event type numbers of observed events, as the logic numbers them.
enum ObservedType : uint32_t {
    SeenLeftDown = 1,
    SeenLeftUp = 2,
    SeenRightDown = 3,
    SeenRightUp = 4,
    SeenMoved = 5,
    SeenLeftDragged = 6,
    SeenRightDragged = 7,
    SeenKeyDown = 10,
    SeenKeyUp = 11,
    SeenFlagsChanged = 12,
    SeenScroll = 22,
    SeenOtherDown = 25,
    SeenOtherUp = 26,
    SeenOtherDragged = 27,
};

struct Observed {
    uint32_t type = 0;
    int64_t userData = 0;  // what our own post carried; 0 for anyone else's event
};

// Steady clock of the input modules, in seconds.
double inputClock();

// ---- Observation ----

// Selects raw pointer and key events of all devices on the root. False without XInput 2.1.
bool startObserving(const Connection& c);
// Handles one event drained from the connection; true when it was an input event of ours to
// consume. Reportable events are appended to out, in order.
bool observeEvent(const Connection& c, XEvent& event, std::vector<Observed>& out);
// Starts the expiry clock of the posts remembered so far: called whenever the main loop is
// about to wait, so that posts made during a long blocking action do not expire unread.
void armExpectations();
// Seconds since a key event on a keyboard other than XTest's; very large when none is known.
double secondsSinceHardwareKey(const Connection& c);
// The pointer in global points; false when it cannot be read.
bool pointerAt(const Connection& c, double& x, double& y);

// ---- Posting (each event remembered as our own, carrying userData) ----

// False when the server has no XTest extension.
bool canPost(const Connection& c);
void postMotion(const Connection& c, double x, double y, int64_t userData);
void postButton(const Connection& c, int button, bool down, int64_t userData);
void postKeycode(const Connection& c, int keycode, bool down, int64_t userData);
// The logic's modifier bits (macOS event flags, as both helpers speak them).
constexpr uint64_t FlagShift = 0x20000;
constexpr uint64_t FlagControl = 0x40000;
constexpr uint64_t FlagAlternate = 0x80000;
constexpr uint64_t FlagCommand = 0x100000;
// The modifier keys that stand for flags on this system, as left-hand keysyms in pressing order:
// Command and Control are both Control (one key when both are set), then Alt, then Shift; Super
// is never pressed and Fn has no key.
std::vector<unsigned long> modifierKeysyms(uint64_t flags);
// Brings the modifier keys this module holds down to the ones modifierKeysyms gives for flags,
// pressing and releasing modifier keys as needed. The keys are found by their keysyms in the
// active layout (Control_L, Alt_L, Shift_L, or the right-hand ones).
void holdModifiers(const Connection& c, uint64_t flags, int64_t userData);
// True while this module holds a pointer button down (between a posted press and its release).
bool buttonHeld();
void flushPosts(const Connection& c);
// Gives back everything this process changed on the desktop's input: releases every button and
// key it holds down (modifiers included) and gives the borrowed keys back, synchronously, from any
// thread (it waits for a post or keymap change in progress on another thread to finish). Every
// way a program ends calls it; afterwards this process posts nothing more and changes no keys.
void releaseEverything(const Connection& c);

}  // namespace x11
