// The desktop's accessibility bus, as both desktop helpers ask about it: whether it answers, and
// its enabled flag, which toolkits (and browsers at their start) read to decide whether to expose
// their accessibility trees.
#pragma once

namespace a11ybus {

// True when the accessibility bus answers on this session. With enable, its enabled flag is also
// switched on first (a launcher that answers but refuses the flag still counts as usable).
bool usable(bool enable);

}  // namespace a11ybus
