#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/input/KeyboardTransition.h"

namespace vesk::input {

// The keys of the tablet's auxiliary strip, the keys a touch keyboard lacks: Escape, Tab,
// navigation, F1 to F12 and a few Mac shortcuts. The raw value is the case name.
enum class AuxiliaryKey : std::uint8_t {
  escape,
  tab,
  returnKey,
  forwardDelete,
  home,
  end,
  pageUp,
  pageDown,
  left,
  up,
  down,
  right,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  switchApp,
  spotlight,
  undo,
  redo,
  save,
  find,
  selectAll,
};

// Every key, in case order.
extern const std::array<AuxiliaryKey, 31> kAllAuxiliaryKeys;
// The strip's three groups, each in display order.
extern const std::array<AuxiliaryKey, 12> kNavigationAuxiliaryKeys;
extern const std::array<AuxiliaryKey, 12> kFunctionAuxiliaryKeys;
extern const std::array<AuxiliaryKey, 7> kShortcutAuxiliaryKeys;

// One key event that the tablet sends for an auxiliary key. `modifierBits` is the Mac modifier
// mask held after this event.
struct AuxiliaryKeyTransition {
  HIDUsage usage = 0;
  bool isDown = false;
  std::uint32_t modifierBits = 0;

  friend bool operator==(const AuxiliaryKeyTransition&, const AuxiliaryKeyTransition&) = default;
};

// The case name, which is also the key's identifier.
std::string_view rawValue(AuxiliaryKey key);
// Exact, case-sensitive match of a case name; none for any other text.
std::optional<AuxiliaryKey> auxiliaryKeyFromRaw(std::string_view raw);

// The label shown on the key (Japanese or symbolic).
std::string_view label(AuxiliaryKey key);
// The key's own usage; for a shortcut, the usage of its letter (or Tab, Space).
HIDUsage hidUsage(AuxiliaryKey key);
// The Mac modifier flags a shortcut is pressed with; 0 outside the shortcut group.
std::uint32_t modifierBits(AuxiliaryKey key);

// The key events of one press, in sending order: modifiers go down before the key and up after
// it, and every event carries the modifiers held once it has happened, so a released
// modifier's own bit is already gone from its release.
std::vector<AuxiliaryKeyTransition> transitions(AuxiliaryKey key);

}  // namespace vesk::input
