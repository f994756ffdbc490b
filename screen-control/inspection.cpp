// Accessibility inspection: the element under a point and the target's focus. Only the shape of
// the focus record is here so far; the element reading is not built yet.
#include "screen-control.h"

void doElementAt(const json* id, const json&)
{
    fail(id, "not_implemented");
}

// The focus record. Until the element reading is built the focus is reported as unknown; only
// the secure-input state is read.
json focusedInfo()
{
    return {{"focused", nullptr}, {"window_title", nullptr}, {"default_button", nullptr},
            {"secure_input", secureInputEnabled() ? 1 : 0}};
}
