/*
 * Packs held keys into 32-bit items behind a version number and unpacks them again, giving up the
 * whole list when one item is invalid.
 */
#include "platform/events/XHeldKeyRecord.h"

#include <algorithm>

namespace vesk::platform::events {

namespace {

constexpr std::uint32_t kAutoRepeatWasOn = 0x100;

}  // namespace

std::vector<std::uint32_t> XHeldKeyRecord::encode(const Keys& keys) {
  std::vector<std::uint32_t> items{kVersion};
  // Key 38 with its repeat on becomes 0x26 | 0x100 = 0x126.
  for (const Key& key : keys) items.push_back(key.keycode | (key.autoRepeatWasOn ? kAutoRepeatWasOn : 0u));
  return items;
}

XHeldKeyRecord::Keys XHeldKeyRecord::decode(const std::vector<std::uint32_t>& items) {
  // The empty test must come first: front() needs an element, and size() - 1 would wrap round at
  // zero.
  if (items.empty() || items.front() != kVersion || items.size() - 1 > kMaximumKeys) return {};
  Keys keys;
  for (std::size_t index = 1; index < items.size(); ++index) {
    const std::uint32_t item = items[index];
    const std::uint32_t code = item & 0xff;
    if ((item & ~(0xffu | kAutoRepeatWasOn)) != 0 || code < 8) return {};
    if (std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return k.keycode == code; })) return {};
    keys.push_back(Key{static_cast<std::uint8_t>(code), (item & kAutoRepeatWasOn) != 0});
  }
  return keys;
}

}  // namespace vesk::platform::events
