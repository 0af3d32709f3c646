#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/input/KeyboardTransition.h"
#include "core/input/RemoteKeyboardLayout.h"

namespace vesk::input {

// The kind of physical keyboard connected to the tablet. Raw values are the case names.
enum class KeyboardKind { apple, windows, switchableMac, switchableWindows, compactMac, compactWindows };

inline constexpr std::array<KeyboardKind, 6> kAllKeyboardKinds = {
    KeyboardKind::apple,         KeyboardKind::windows,    KeyboardKind::switchableMac,
    KeyboardKind::switchableWindows, KeyboardKind::compactMac, KeyboardKind::compactWindows};

std::string_view rawValue(KeyboardKind kind);
std::optional<KeyboardKind> keyboardKindFromRaw(std::string_view raw);
std::string_view displayName(KeyboardKind kind);
// Windows-style keyboards: `windows`, `switchableWindows`, `compactWindows`.
bool isWindowsStyle(KeyboardKind kind);

// Whether Command and Option trade places on this keyboard. Raw values are the case names.
enum class KeyboardModifierMapping { standard, swapCommandOption };

inline constexpr std::array<KeyboardModifierMapping, 2> kAllKeyboardModifierMappings = {
    KeyboardModifierMapping::standard, KeyboardModifierMapping::swapCommandOption};

std::string_view rawValue(KeyboardModifierMapping mapping);
std::optional<KeyboardModifierMapping> keyboardModifierMappingFromRaw(std::string_view raw);
// With `swapCommandOption`, left and right Option and Command usages trade places.
HIDUsage mappedUsage(KeyboardModifierMapping mapping, HIDUsage usage);
// With `swapCommandOption`, the Option and Command flags trade places; other bits pass.
std::uint32_t mappedModifierBits(KeyboardModifierMapping mapping, std::uint32_t modifierBits);

// What a key does to the Mac's input mode.
enum class KeyboardLanguageAction { latin, japanese, toggle };

// One physical keyboard setup.
struct KeyboardConfiguration {
  KeyboardKind kind = KeyboardKind::apple;
  RemoteKeyboardLayout layout = RemoteKeyboardLayout::jis;
  KeyboardModifierMapping modifierMapping = KeyboardModifierMapping::standard;
  bool controlShiftSpaceSwitchesInput = false;

  // The kind's raw value, ".", and the layout's raw number: "apple.0", "compactWindows.2".
  std::string profileID() const;
  // The kind's display name, " · " and the layout's name: "Windows用 · US配列".
  std::string title() const;
  // The input-mode switch that `usage` pressed with `modifierBits` stands for, if any: the
  // language keys on every keyboard, Control+Shift+Space when enabled, and the Japanese
  // Windows keyboard's conversion and half/full-width keys.
  std::optional<KeyboardLanguageAction> languageAction(HIDUsage usage, std::uint32_t modifierBits) const;

  friend bool operator==(const KeyboardConfiguration&, const KeyboardConfiguration&) = default;
};

// JSON: "kind", "layout" (raw number), "modifierMapping", "controlShiftSpaceSwitchesInput", all
// required when decoding; an unknown kind, layout or mapping throws nlohmann::json::exception.
void to_json(nlohmann::ordered_json& json, const KeyboardConfiguration& configuration);
void from_json(const nlohmann::json& json, KeyboardConfiguration& configuration);

}  // namespace vesk::input
