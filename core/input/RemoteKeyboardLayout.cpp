/*
 * Adapts the shared key map to the chosen keyboard layout and decides which usages may be
 * injected. Usages 50 and 100 are the ones whose key depends on the layout; the rest go straight
 * to the shared map. The policy functions take no layout, so a usage they accept can still have no
 * key on a given one.
 */
#include "core/input/RemoteKeyboardLayout.h"

#include <nlohmann/json.hpp>

#include "core/input/KeyboardModifierProjection.h"

namespace vesk::input {

std::optional<RemoteKeyboardLayout> remoteKeyboardLayoutFromRaw(std::uint32_t raw) {
  if (raw > 2) return std::nullopt;
  return static_cast<RemoteKeyboardLayout>(raw);
}

std::optional<MacVirtualKey> virtualKeyCode(RemoteKeyboardLayout layout, HIDUsage hidUsage) {
  // The shared map has no entry for this usage, so it has to be settled here.
  if (hidUsage == 100) {
    if (layout == RemoteKeyboardLayout::iso) return MacVirtualKey{10};
    return std::nullopt;
  }
  // The shared map gives 93 for usage 50, which holds for JIS alone; elsewhere it shares key 42
  // with usage 49.
  if (hidUsage == 50) return MacVirtualKey{layout == RemoteKeyboardLayout::jis ? MacVirtualKey{93} : MacVirtualKey{42}};
  return JISKeyboardMap::virtualKeyCode(hidUsage);
}

HIDUsage positionUsage(RemoteKeyboardLayout layout, HIDUsage hidUsage) {
  // On JIS both usages give key 93, so folding 50 into 137 makes them count as one position.
  if (hidUsage == 50 && layout == RemoteKeyboardLayout::jis) return 137;
  return hidUsage;
}

std::optional<RemoteKeyboardLayout> impliedLayout(HIDUsage hidUsage) {
  switch (hidUsage) {
    case 100:
      return RemoteKeyboardLayout::iso;
    case 135:
    case 137:
    case 138:
    case 139:
      return RemoteKeyboardLayout::jis;
    // Usages 144 and 145 imply no layout, although they carry the same input-mode intents as 138
    // and 139.
    default:
      return std::nullopt;
  }
}

std::string_view displayName(RemoteKeyboardLayout layout) {
  switch (layout) {
    case RemoteKeyboardLayout::jis:
      return "JIS（日本語）";
    case RemoteKeyboardLayout::ansi:
      return "ANSI（USなど）";
    case RemoteKeyboardLayout::iso:
      break;
  }
  // Reached by iso through its break, so every path returns a name.
  return "ISO（欧州など）";
}

std::uint32_t keyboardType(RemoteKeyboardLayout layout) {
  switch (layout) {
    case RemoteKeyboardLayout::jis:
      return 42;
    case RemoteKeyboardLayout::ansi:
      return 40;
    case RemoteKeyboardLayout::iso:
      break;
  }
  return 41;
}

void to_json(nlohmann::json& j, RemoteKeyboardLayout layout) { j = rawValue(layout); }

void from_json(const nlohmann::json& j, RemoteKeyboardLayout& layout) {
  std::optional<RemoteKeyboardLayout> decoded;
  if (j.is_number_unsigned()) {
    const auto raw = j.get<std::uint64_t>();
    // Compared at full width first: 4294967296 cast to 32 bits would become 0 and pass.
    if (raw <= 2) decoded = remoteKeyboardLayoutFromRaw(static_cast<std::uint32_t>(raw));
  } else if (j.is_number_integer() && j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= 2) {
    decoded = remoteKeyboardLayoutFromRaw(static_cast<std::uint32_t>(j.get<std::int64_t>()));
  }
  if (!decoded) throw nlohmann::json::type_error::create(302, "not a keyboard layout", &j);
  layout = *decoded;
}

bool RemoteKeyboardInputPolicy::shouldInject(HIDUsage hidUsage) {
  if (hidUsage == 100) return true;
  switch (hidUsage) {
    case 138:
    case 139:
    case 144:
    case 145:
      // These have entries in the shared map, so without this case they would be injected as
      // ordinary keys.
      return false;
    default:
      return JISKeyboardMap::virtualKeyCode(hidUsage).has_value();
  }
}

bool RemoteKeyboardInputPolicy::shouldInjectNonModifier(HIDUsage hidUsage) {
  return shouldInject(hidUsage) && !isModifierUsage(hidUsage);
}

std::uint32_t RemoteKeyboardInputPolicy::forwardedModifierBits(std::uint32_t mask) {
  // Uses the same mask as the key event flags, so both forward the same bits: 0x820000 becomes
  // 0x20000.
  return mask & KeyboardModifierProjection::kForwardedFlags;
}

}  // namespace vesk::input
