#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/input/JISKeyboardMap.h"

namespace vesk::input {

// The physical layout of the tablet's keyboard. Only two keys map differently between layouts:
// non-US hash (50) and non-US backslash (100); every other usage maps as on JIS.
enum class RemoteKeyboardLayout : std::uint32_t { jis = 0, ansi = 1, iso = 2 };

inline constexpr std::array<RemoteKeyboardLayout, 3> kAllRemoteKeyboardLayouts = {
    RemoteKeyboardLayout::jis, RemoteKeyboardLayout::ansi, RemoteKeyboardLayout::iso};

// 0, 1 or 2; none for any other raw value.
std::optional<RemoteKeyboardLayout> remoteKeyboardLayoutFromRaw(std::uint32_t raw);
constexpr std::uint32_t rawValue(RemoteKeyboardLayout layout) { return static_cast<std::uint32_t>(layout); }

// The virtual key of `hidUsage` on `layout`.
std::optional<MacVirtualKey> virtualKeyCode(RemoteKeyboardLayout layout, HIDUsage hidUsage);

// The key `hidUsage` stands for on `layout`, named by the usage of its position, for window systems
// that take keys by position and apply the computer's own layout: where `layout` gives a usage the
// virtual key of another key, that key's usage; the usage itself otherwise. On JIS the non-US hash
// usage is the Yen key (International3); on ANSI and ISO it is the key beside Return, which shares
// its position with backslash.
HIDUsage positionUsage(RemoteKeyboardLayout layout, HIDUsage hidUsage);

// The layout that pressing `hidUsage` proves: non-US backslash only exists on ISO keyboards,
// the Japanese keys only on JIS ones.
std::optional<RemoteKeyboardLayout> impliedLayout(HIDUsage hidUsage);

// User-facing name of the layout.
std::string_view displayName(RemoteKeyboardLayout layout);

// The Mac keyboard type that every posted key event of this layout carries.
std::uint32_t keyboardType(RemoteKeyboardLayout layout);

// Coded in JSON as the bare raw number; any other value throws nlohmann::json::type_error.
void to_json(nlohmann::json& j, RemoteKeyboardLayout layout);
void from_json(const nlohmann::json& j, RemoteKeyboardLayout& layout);

// Which key messages the host turns into Mac key events at all.
namespace RemoteKeyboardInputPolicy {

// True for usages the key map knows, except the Japanese input-mode keys (138, 139, 144, 145,
// which switch input modes on their own path instead); also true for non-US backslash (100),
// which only the ISO layout maps.
bool shouldInject(HIDUsage hidUsage);

// `shouldInject` and not a modifier.
bool shouldInjectNonModifier(HIDUsage hidUsage);

// The modifier bits of the tablet's mask that are forwarded to the Mac (mask AND 0x3F0000).
std::uint32_t forwardedModifierBits(std::uint32_t mask);

}  // namespace RemoteKeyboardInputPolicy

}  // namespace vesk::input
