// The desktop's accessibility bus, as both desktop helpers ask about it: whether it answers, and
// its enabled flag, which toolkits (and browsers at their start) read to decide whether to expose
// their accessibility trees.
#pragma once

#include <optional>

namespace a11ybus {

// True when the accessibility bus answers on this session. With enable, its enabled flag is also
// switched on first (a launcher that answers but refuses the flag still counts as usable).
bool usable(bool enable);
// The bus's enabled flag as its launcher reports it; none when the launcher does not answer.
std::optional<bool> enabledFlag();

}  // namespace a11ybus
