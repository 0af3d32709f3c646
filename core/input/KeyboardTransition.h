#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace vesk::input {

// A HID usage of the keyboard page. The modifiers are 224...231: left control, shift, option,
// command, then the right-hand ones in the same order.
using HIDUsage = std::uint16_t;

// A set of HID usages, ordered so that "the smallest usage" and "ascending" are cheap.
using HIDUsageSet = std::set<HIDUsage>;

constexpr bool isModifierUsage(HIDUsage usage) { return usage >= 224 && usage <= 231; }

// One key change to post: a press (`isDown` true) or a release of `hidUsage`.
struct KeyboardTransition {
  HIDUsage hidUsage = 0;
  bool isDown = false;

  friend bool operator==(const KeyboardTransition&, const KeyboardTransition&) = default;
};

// Transition lists are posted front to back.
using KeyboardTransitions = std::vector<KeyboardTransition>;

}  // namespace vesk::input
