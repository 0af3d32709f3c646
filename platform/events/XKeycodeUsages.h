#pragma once

#include <cstdint>
#include <optional>

#include "core/input/KeyboardTransition.h"

namespace vesk::platform::events {

// The keyboard-page HID usage of the physical key behind an X keycode, as X servers with the
// evdev keycodes (XKB's "evdev" rules: keycode = Linux input code + 8) number their keys. No
// X11 header is needed: the numbering is fixed by the kernel's input codes. None for keycodes
// that name no key of the keyboard page (media keys, unused codes).
namespace XKeycodeUsages {

std::optional<input::HIDUsage> hidUsage(std::uint32_t xKeycode);

// The X keycode of the key at the position HID usage `usage` names: the inverse of `hidUsage`.
// None for usages no key of the table sits at.
std::optional<std::uint8_t> xKeycode(input::HIDUsage usage);

}  // namespace XKeycodeUsages

}  // namespace vesk::platform::events
