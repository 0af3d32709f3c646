#pragma once

#include <cstdint>
#include <optional>

#include "core/input/desktop/MacSystemShortcut.h"

namespace vesk::host::ui {

// What one key press on the shortcut recorder means: the user's cancel (Esc alone), a key
// combination, or nothing (a modifier key alone, a key the host cannot post).
struct ShortcutCapture {
  enum class Kind { cancel, shortcut, ignored };
  Kind kind = Kind::ignored;
  input::MacSystemShortcut shortcut;  // shortcut only

  friend bool operator==(const ShortcutCapture&, const ShortcutCapture&) = default;
};

// Turns key presses into shortcuts exactly as the system's own hot-key entries are read, so a
// recorded combination is one the host will also accept when it reads it back.
namespace ShortcutRecorderRule {

inline constexpr std::uint16_t kEscapeKey = 53;
// Shift, control, option and command: Esc with any of them is a combination, not a cancel.
inline constexpr std::uint32_t kCancelBlockingModifiers = 0x1E0000;
// Shift, control, option, command, numeric pad and function; caps lock and help are dropped.
inline constexpr std::uint32_t kKeptModifiers = 0xBE0000;

// `macKey`: the Mac virtual key of the pressed key, none when the key has none;
// `modifierBits`: the event's modifier flags as Mac event-flag bits.
ShortcutCapture capture(std::optional<std::uint16_t> macKey, std::uint32_t modifierBits);

// The Mac virtual key of the key behind an X keycode: the keycode's HID usage through the host's
// HID-to-Mac key map; none for keys the map does not carry.
std::optional<std::uint16_t> macKeyForXKeycode(std::uint32_t xKeycode);

}  // namespace ShortcutRecorderRule

}  // namespace vesk::host::ui
