/*
 * Turns a key press into a capture for the shortcut editor. An X keycode is first translated to a
 * Mac key code; `capture` then picks out the cancel key and leaves it to the system shortcut
 * parser whether the rest is a valid combination.
 */
#include "Vesk_Desktop_Host/ui/ShortcutRecorderRule.h"

#include "core/input/JISKeyboardMap.h"
#include "core/runtime/PropertyValue.h"
#include "platform/events/XKeycodeUsages.h"

namespace vesk::host::ui {

using runtime::PropertyValue;

ShortcutCapture ShortcutRecorderRule::capture(std::optional<std::uint16_t> macKey, std::uint32_t modifierBits) {
  // Absence is tested on the optional, not on the value, because key code 0 is a real key on a
  // Mac: the letter A.
  if (!macKey) return {};
  // Escape together with a blocking modifier is not a cancel and goes on as an ordinary
  // combination.
  if (*macKey == kEscapeKey && (modifierBits & kCancelBlockingModifiers) == 0) {
    return {ShortcutCapture::Kind::cancel, {}};
  }
  // Other modifier bits are dropped before the parser sees the entry.
  const std::uint32_t kept = modifierBits & kKeptModifiers;
  // The entry the system's keyboard preferences would hold for this combination, read by the
  // same rule that reads theirs.
  PropertyValue::Dictionary value{
      {"type", PropertyValue("standard")},
      {"parameters", PropertyValue(PropertyValue::Array{PropertyValue(65535), PropertyValue(*macKey),
                                                        PropertyValue(kept)})}};
  const PropertyValue entry(
      PropertyValue::Dictionary{{"enabled", PropertyValue(true)}, {"value", PropertyValue(std::move(value))}});
  const input::MacSystemShortcutSetting setting =
      input::MacSystemShortcutSetting::fromSymbolicHotKey(&entry, input::MacSystemShortcut{});
  if (setting.kind != input::MacSystemShortcutSetting::Kind::enabled) return {};
  return {ShortcutCapture::Kind::shortcut, setting.shortcut};
}

// Goes through the HID usage as the common step between the two numberings. A miss in either table
// gives none, which `capture` accepts.
std::optional<std::uint16_t> ShortcutRecorderRule::macKeyForXKeycode(std::uint32_t xKeycode) {
  const std::optional<input::HIDUsage> usage = platform::events::XKeycodeUsages::hidUsage(xKeycode);
  if (!usage) return std::nullopt;
  return input::JISKeyboardMap::virtualKeyCode(*usage);
}

}  // namespace vesk::host::ui
