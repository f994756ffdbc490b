// Reading the compositor's keymap over Wayland and what its keysym input can type; see
// compositor-keymap.h.
#include "compositor-keymap.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace compositorkeymap {

struct KeymapRead {
    wl_seat* seat = nullptr;
    uint32_t capabilities = 0;
    bool capabilitiesKnown = false;
    std::string text;
    bool received = false;
    std::string error;
};

static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* read = static_cast<KeymapRead*>(data);
    if (read->seat || std::string(interface) != wl_seat_interface.name)
        return;
    read->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
}

static void onGlobalRemove(void*, wl_registry*, uint32_t) {}

static const wl_registry_listener RegistryListener = {onGlobal, onGlobalRemove};

static void onCapabilities(void* data, wl_seat*, uint32_t capabilities)
{
    auto* read = static_cast<KeymapRead*>(data);
    read->capabilities = capabilities;
    read->capabilitiesKnown = true;
}

static void onSeatName(void*, wl_seat*, const char*) {}

static const wl_seat_listener SeatListener = {onCapabilities, onSeatName};

// The keymap comes as a file descriptor to map: the text, NUL-terminated, in size bytes.
static void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size)
{
    auto* read = static_cast<KeymapRead*>(data);
    read->received = true;
    void* map = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0
                    ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)
                    : MAP_FAILED;
    if (map == MAP_FAILED)
        read->error = "the compositor's keymap could not be read";
    else {
        read->text.assign(static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size));
        munmap(map, size);
    }
    close(fd);
}

static void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
static void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
static void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
static void onModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
static void onRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

static const wl_keyboard_listener KeyboardListener = {onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeatInfo};

// Binds the seat and its keyboard and waits (two round trips each at most) for the keymap.
static void readFrom(wl_display* display, KeymapRead& read)
{
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryListener, &read);
    wl_display_roundtrip(display);
    if (read.seat) {
        wl_seat_add_listener(read.seat, &SeatListener, &read);
        wl_display_roundtrip(display);
    }
    wl_keyboard* keyboard = nullptr;
    if (read.seat && (read.capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) {
        keyboard = wl_seat_get_keyboard(read.seat);
        wl_keyboard_add_listener(keyboard, &KeyboardListener, &read);
        wl_display_roundtrip(display);
    }
    if (!read.seat)
        read.error = "the compositor has no seat";
    else if (!(read.capabilities & WL_SEAT_CAPABILITY_KEYBOARD))
        read.error = "the compositor's seat has no keyboard";
    else if (!read.received && read.error.empty())
        read.error = "the compositor sent no keymap";
    if (keyboard)
        wl_keyboard_destroy(keyboard);
    if (read.seat)
        wl_seat_destroy(read.seat);
    wl_registry_destroy(registry);
}

bool readKeymapText(const std::string& display, std::string& text, std::string& error)
{
    wl_display* connection = wl_display_connect(display.empty() ? nullptr : display.c_str());
    if (!connection)
        return error = "cannot connect to the Wayland display", false;
    KeymapRead read;
    readFrom(connection, read);
    wl_display_disconnect(connection);
    if (!read.error.empty())
        return error = read.error, false;
    text = std::move(read.text);
    return true;
}

// The level of the key in the layout that types keysym with no modifier or Shift alone; -1 when
// none does.
static int plainOrShiftLevel(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout, xkb_keysym_t keysym,
                             xkb_mod_mask_t shift, xkb_mod_mask_t& mods)
{
    for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, key, layout); level++) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms) != 1 || syms[0] != keysym)
            continue;
        // The first level is the one no modifier of the type selects (xkbcommon 1.5 lists no mask
        // for it on some types, Tab's among them).
        if (level == 0)
            return mods = 0, 0;
        xkb_mod_mask_t masks[8];
        size_t n = xkb_keymap_key_get_mods_for_level(keymap, key, layout, level, masks, 8);
        for (size_t i = 0; i < n; i++)
            if (masks[i] == 0 || masks[i] == shift)
                return mods = masks[i], int(level);
    }
    return -1;
}

std::unordered_set<uint32_t> typeableKeysyms(xkb_keymap* keymap, bool capsLocked)
{
    xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    xkb_mod_index_t lockIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
    xkb_mod_mask_t shift = shiftIndex == XKB_MOD_INVALID ? 0 : 1u << shiftIndex;
    xkb_mod_mask_t lock = !capsLocked || lockIndex == XKB_MOD_INVALID ? 0 : 1u << lockIndex;
    xkb_state* state = xkb_state_new(keymap);
    xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
    std::unordered_set<uint32_t> everywhere;
    for (xkb_layout_index_t layout = 0; layout < layouts; layout++) {
        std::unordered_set<uint32_t> here;
        xkb_state_update_mask(state, 0, 0, lock, 0, 0, layout);
        for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); key++) {
            // A key with fewer layouts than the keymap wraps to one of its own (the compositor's
            // keymap has a second layout and keys, Euro's among them, defined in the first only).
            xkb_layout_index_t own = xkb_state_key_get_layout(state, key);
            if (own == XKB_LAYOUT_INVALID)
                continue;
            for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, key, own); level++) {
                const xkb_keysym_t* syms = nullptr;
                if (xkb_keymap_key_get_syms_by_level(keymap, key, own, level, &syms) != 1)
                    continue;
                xkb_mod_mask_t mods = 0;
                if (plainOrShiftLevel(keymap, key, own, syms[0], shift, mods) != int(level))
                    continue;
                xkb_state_update_mask(state, mods, 0, lock, 0, 0, layout);
                if (xkb_state_key_get_level(state, key, own) == level)
                    here.insert(syms[0]);
                xkb_state_update_mask(state, 0, 0, lock, 0, 0, layout);
            }
        }
        if (layout == 0)
            everywhere = std::move(here);
        else
            for (auto it = everywhere.begin(); it != everywhere.end();)
                it = here.count(*it) ? std::next(it) : everywhere.erase(it);
    }
    xkb_state_unref(state);
    return everywhere;
}

}  // namespace compositorkeymap
