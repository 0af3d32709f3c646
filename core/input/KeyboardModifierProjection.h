#pragma once

#include <cstdint>

#include "core/input/KeyboardTransition.h"

namespace vesk::input {

// The modifier flags that each posted key event carries. Pure; safe from any thread.
namespace KeyboardModifierProjection {

// Caps lock, shift, control, option, command and numeric pad: the only bits of the tablet's mask
// that reach the Mac.
inline constexpr std::uint32_t kForwardedFlags = 0x3F0000;

// Flags for the event of `transition`: the forwarded part of `baseFlags` (the mask the tablet
// sent, or 0 for transitions the host makes up), without the released modifier's own bit, plus
// the bit of every modifier held after the transition. `heldUsages` is the set before it.
std::uint32_t eventFlags(std::uint32_t baseFlags, const HIDUsageSet& heldUsages, KeyboardTransition transition);

}  // namespace KeyboardModifierProjection

}  // namespace vesk::input
