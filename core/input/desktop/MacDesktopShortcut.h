#pragma once

#include <cstdint>
#include <optional>

#include "core/runtime/PropertyValue.h"

namespace vesk::input {

// The system shortcut that switches straight to desktop N (1 to 10), read strictly from the
// symbolic hot-key table: a Boolean `true` "enabled", whole-number parameters, a key that is not
// a modifier key (at most 127), and at least one of shift, control, option and command with no
// other bit.
struct MacDesktopShortcut {
  std::uint16_t virtualKey = 0;
  std::uint64_t modifierBits = 0;

  // Hot-key identifier of desktop N: N + 117.
  static constexpr int kFirstDesktopHotKey = 118;
  static constexpr std::uint64_t kAllowedModifierBits = 0x1E0000;

  // `table`: the symbolic hot-key table, keyed by decimal identifier text.
  static std::optional<MacDesktopShortcut> fromSymbolicHotKeys(int desktopNumber,
                                                               const runtime::PropertyValue::Dictionary& table);

  friend bool operator==(const MacDesktopShortcut&, const MacDesktopShortcut&) = default;
};

}  // namespace vesk::input
