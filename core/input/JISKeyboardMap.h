#pragma once

#include <cstdint>
#include <optional>

#include "core/input/InputModeIntent.h"
#include "core/input/KeyboardTransition.h"

namespace vesk::input {

// A Mac virtual key code.
using MacVirtualKey = std::uint16_t;

// The one conversion from HID usages (keyboard page) to Mac virtual key codes, as laid out on a
// JIS keyboard. Layout-dependent keys are handled by `RemoteKeyboardLayout`; this map is the
// shared part. Immutable and safe from any thread.
namespace JISKeyboardMap {

// The virtual key of `hidUsage`, or none when the map has no entry for it.
std::optional<MacVirtualKey> virtualKeyCode(HIDUsage hidUsage);

// The input-mode intent a Japanese mode key stands for: International4 and LANG1 ask for
// Japanese entry, International5 and LANG2 for Latin entry; none for every other usage.
std::optional<InputModeIntent> inputModeIntent(HIDUsage hidUsage);

// Number of usages with an entry.
std::size_t entryCount();

}  // namespace JISKeyboardMap

// The Mac event flag of a modifier usage (left and right give the same bit), or none.
std::optional<std::uint32_t> modifierFlag(HIDUsage hidUsage);

// Mac event-flag bits of the modifiers.
inline constexpr std::uint32_t kCapsLockFlag = 0x10000;
inline constexpr std::uint32_t kShiftFlag = 0x20000;
inline constexpr std::uint32_t kControlFlag = 0x40000;
inline constexpr std::uint32_t kOptionFlag = 0x80000;
inline constexpr std::uint32_t kCommandFlag = 0x100000;
inline constexpr std::uint32_t kNumericPadFlag = 0x200000;
inline constexpr std::uint32_t kSecondaryFunctionFlag = 0x800000;

}  // namespace vesk::input
