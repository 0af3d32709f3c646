#pragma once

#include "core/input/KeyboardTransition.h"

// The keyboard-page HID usages the host's rules name, by the key they stand for. A usage is a
// key's position, not its character: the layout decides what it types.
namespace vesk::input::HIDUsages {

inline constexpr HIDUsage a = 4;
inline constexpr HIDUsage c = 6;
inline constexpr HIDUsage v = 25;
inline constexpr HIDUsage returnKey = 40;
inline constexpr HIDUsage escape = 41;
inline constexpr HIDUsage tab = 43;
inline constexpr HIDUsage space = 44;
inline constexpr HIDUsage nonUSHash = 50;
inline constexpr HIDUsage capsLock = 57;
inline constexpr HIDUsage rightArrow = 79;
inline constexpr HIDUsage leftArrow = 80;
inline constexpr HIDUsage downArrow = 81;
inline constexpr HIDUsage upArrow = 82;
inline constexpr HIDUsage numLock = 83;
inline constexpr HIDUsage nonUSBackslash = 100;
inline constexpr HIDUsage international1 = 135;
inline constexpr HIDUsage international3 = 137;
inline constexpr HIDUsage international4 = 138;
inline constexpr HIDUsage international5 = 139;
inline constexpr HIDUsage lang1 = 144;
inline constexpr HIDUsage lang2 = 145;
inline constexpr HIDUsage leftControl = 224;
inline constexpr HIDUsage leftShift = 225;
inline constexpr HIDUsage leftOption = 226;
inline constexpr HIDUsage leftCommand = 227;
inline constexpr HIDUsage rightControl = 228;
inline constexpr HIDUsage rightShift = 229;
inline constexpr HIDUsage rightOption = 230;
inline constexpr HIDUsage rightCommand = 231;

}  // namespace vesk::input::HIDUsages
