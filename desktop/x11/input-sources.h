// Keyboard input sources on X: the XKB groups of the keyboard, numbered from 1.
#pragma once

#include "x11.h"

namespace x11 {

// The current group + 1; 0 without XKB.
int currentSource(const Connection& c);
// True when the group types ASCII letters (the key of A gives 'a').
bool sourceTypesAscii(const Connection& c, int source);
// Number of groups on the keyboard.
int sourceCount(const Connection& c);
// Locks the keyboard to the group.
void selectSource(const Connection& c, int source);

}  // namespace x11
