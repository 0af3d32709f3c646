#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/input/KeyboardTransition.h"

namespace vesk::input {

// The four desktop gestures the tablet can ask for. Raw values equal the case names.
enum class MacSystemGesture { previousDesktop, nextDesktop, missionControl, applicationWindows };

inline constexpr std::array<MacSystemGesture, 4> kAllMacSystemGestures = {
    MacSystemGesture::previousDesktop, MacSystemGesture::nextDesktop, MacSystemGesture::missionControl,
    MacSystemGesture::applicationWindows};

std::string_view rawValue(MacSystemGesture gesture);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<MacSystemGesture> macSystemGestureFromRaw(std::string_view raw);

// The arrow key of the gesture's default shortcut (Left, Right, Up, Down Arrow).
HIDUsage defaultArrowUsage(MacSystemGesture gesture);

// Control plus numeric pad: the default modifiers of every gesture's shortcut.
inline constexpr std::uint32_t kMacSystemGestureDefaultModifierBits = 0x240000;

}  // namespace vesk::input
