/*
 * Decides whether a gesture's system shortcut is enabled, disabled or invalid, and with which key
 * and modifiers. `fromSymbolicHotKey` separates absence from damage: a missing entry or "value"
 * means the default shortcut, while a malformed one means invalid. "enabled" is judged before
 * "value", so a disabled entry is reported as disabled whatever its "value" holds.
 * `defaultShortcut` builds the shortcut for a gesture's arrow key.
 */
#include "core/input/desktop/MacSystemShortcut.h"

#include <cmath>

#include "core/input/JISKeyboardMap.h"

namespace vesk::input {
namespace {

using runtime::PropertyValue;

// These are bits 17 to 21 and bit 23, so the default 0x240000 (bits 18 and 21) passes.
constexpr std::int64_t kAllowedGestureModifierBits = 0xBE0000;  // shift, control, option, command, numeric pad, fn

// A number read leniently as a signed 64-bit integer: Booleans count as 0 and 1 and reals are
// truncated. Values outside the range or not finite give none rather than an undefined
// conversion.
std::optional<std::int64_t> lenientInteger(const PropertyValue& value) {
  if (auto b = value.boolValue()) return *b ? 1 : 0;
  if (auto i = value.integerValue()) return *i;
  if (auto d = value.doubleValue()) {
    // The range is half-open: -2^63 is representable and allowed, 2^63 is not. 48.9 becomes 48 and
    // -0.5 becomes 0.
    if (!std::isfinite(*d) || *d >= 9223372036854775808.0 || *d < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*d));
  }
  return std::nullopt;
}

bool isNumber(const PropertyValue& value) {
  return value.kind() == PropertyValue::Kind::boolean || value.kind() == PropertyValue::Kind::integer ||
         value.kind() == PropertyValue::Kind::floatingPoint;
}

const PropertyValue* find(const PropertyValue::Dictionary& dictionary, const char* key) {
  const auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

}  // namespace

MacSystemShortcutSetting MacSystemShortcutSetting::fromSymbolicHotKey(const PropertyValue* entry,
                                                                      MacSystemShortcut defaultShortcut) {
  // No entry at all is a normal state and leaves the default in force.
  if (!entry) return enabled(defaultShortcut);
  const PropertyValue::Dictionary* dictionary = entry->dictionaryValue();
  if (!dictionary) return invalid();
  const PropertyValue* enabledValue = find(*dictionary, "enabled");
  if (!enabledValue || !isNumber(*enabledValue)) return invalid();
  // Any non-zero number counts as true.
  const bool isOn = enabledValue->boolValue().value_or(false) || enabledValue->integerValue().value_or(0) != 0 ||
                    (enabledValue->doubleValue() && *enabledValue->doubleValue() != 0);
  if (!isOn) return disabled();

  const PropertyValue* value = find(*dictionary, "value");
  // An entry that is switched on without naming a key also keeps the default.
  if (!value) return enabled(defaultShortcut);
  const PropertyValue::Dictionary* valueDictionary = value->dictionaryValue();
  if (!valueDictionary) return invalid();
  const PropertyValue* type = find(*valueDictionary, "type");
  if (!type || !type->stringValue() || *type->stringValue() != "standard") return invalid();
  const PropertyValue* parameters = find(*valueDictionary, "parameters");
  const PropertyValue::Array* array = parameters ? parameters->arrayValue() : nullptr;
  if (!array || array->size() != 3) return invalid();
  for (const PropertyValue& p : *array) {
    // Booleans pass here and are read as 0 or 1 below.
    if (!isNumber(p)) return invalid();
  }

  const std::optional<std::int64_t> key = lenientInteger((*array)[1]);
  // Key codes run from 0 to 126 here, so the narrowing cast at the end loses nothing.
  if (!key || *key < 0 || *key >= 65536 || *key > 126 || isModifierVirtualKey(*key)) return invalid();
  const std::optional<std::int64_t> modifiers = lenientInteger((*array)[2]);
  // Zero modifiers are accepted. A negative number has its sign bit outside the mask and is
  // refused, which keeps the 32-bit cast exact.
  if (!modifiers || (*modifiers & ~kAllowedGestureModifierBits) != 0) return invalid();
  return enabled({static_cast<std::uint16_t>(*key), static_cast<std::uint32_t>(*modifiers)});
}

MacSystemShortcut defaultShortcut(MacSystemGesture gesture) {
  // Goes from gesture to HID usage to virtual key: previousDesktop gives usage 80, which the
  // keyboard map translates.
  const auto key = JISKeyboardMap::virtualKeyCode(defaultArrowUsage(gesture));
  return {key.value_or(0), kMacSystemGestureDefaultModifierBits};
}

}  // namespace vesk::input
