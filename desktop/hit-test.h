// The composite hit test: the topmost window at a point names the application, then its showing
// top-level there, then child hit tests down to the deepest object. Windows come from the caller,
// so the test knows nothing of the window system.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>

#include "atspi.h"

namespace atspi {

// The topmost viewable top-level window at a point: its owner, its frame and whether it is a
// popup (an open menu, a tooltip) rather than a managed window.
struct WindowAt {
    pid_t owner = 0;
    Box frame;
    bool popup = false;
};
using WindowAtPoint = std::function<std::optional<WindowAt>(int x, int y)>;
// The frames of a process's viewable top-level windows; asked only over the popup of an
// application drawn at a scale.
using FramesOf = std::function<std::vector<Box>(pid_t owner)>;

// The deepest object at a point in screen pixels; null when nothing is there or the accessibility
// bus is gone.
Ref objectAt(const WindowAtPoint& windowAt, const FramesOf& framesOf, int x, int y);

// A label inside a button answered as the button: to a person its words are part of it.
Ref wholeControl(Ref hit);
// The toolkit's own hit test at a point its toolkit takes, asked from current one level at a time
// (GTK answers only the direct child per call); a label inside a button answers as the button.
Ref deepestAt(Ref current, int x, int y);

}  // namespace atspi
