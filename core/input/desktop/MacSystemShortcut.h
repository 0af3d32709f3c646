#pragma once

#include <cstdint>
#include <optional>

#include "core/input/desktop/MacSystemGesture.h"
#include "core/runtime/PropertyValue.h"

namespace vesk::input {

// A key with its event-flag bits, as the system's symbolic hot-key table stores it.
struct MacSystemShortcut {
  std::uint16_t virtualKey = 0;
  std::uint32_t modifierBits = 0;

  friend bool operator==(const MacSystemShortcut&, const MacSystemShortcut&) = default;
};

// How one desktop gesture's shortcut is configured. Read leniently (the way the system itself
// reads its table): a missing entry or value falls back to the default, numbers are truncated
// to integers, and the numeric-pad and fn bits are allowed.
struct MacSystemShortcutSetting {
  enum class Kind { enabled, disabled, invalid };

  Kind kind = Kind::invalid;
  MacSystemShortcut shortcut;  // enabled only

  static MacSystemShortcutSetting enabled(MacSystemShortcut s) { return {Kind::enabled, s}; }
  static MacSystemShortcutSetting disabled() { return {Kind::disabled, {}}; }
  static MacSystemShortcutSetting invalid() { return {Kind::invalid, {}}; }

  // `entry`: the table's value for the gesture's hot key, or null when absent.
  static MacSystemShortcutSetting fromSymbolicHotKey(const runtime::PropertyValue* entry,
                                                     MacSystemShortcut defaultShortcut);

  friend bool operator==(const MacSystemShortcutSetting&, const MacSystemShortcutSetting&) = default;
};

// Control plus numeric pad with the gesture's arrow key.
MacSystemShortcut defaultShortcut(MacSystemGesture gesture);

// Mac virtual keys 54...63 are the modifier keys themselves; no shortcut may use them as its key.
constexpr bool isModifierVirtualKey(std::int64_t key) { return key >= 54 && key <= 63; }

}  // namespace vesk::input
