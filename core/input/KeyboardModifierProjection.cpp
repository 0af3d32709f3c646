#include "core/input/KeyboardModifierProjection.h"

#include "core/input/HIDUsages.h"
#include "core/input/JISKeyboardMap.h"

namespace vesk::input {

std::uint32_t KeyboardModifierProjection::eventFlags(std::uint32_t baseFlags, const HIDUsageSet& heldUsages,
                                                     KeyboardTransition transition) {
  std::uint32_t flags = baseFlags & kForwardedFlags;
  // The release of left shift must not carry shift just because the tablet's mask still has it;
  // another shift key that stays held adds the bit back below.
  if (!transition.isDown && isModifierUsage(transition.hidUsage)) {
    flags &= ~modifierFlag(transition.hidUsage).value_or(0);
  }
  // Held modifiers after the transition, without copying the set: the modifiers sit at the top
  // of the usage range, so only that tail is walked.
  for (auto it = heldUsages.lower_bound(HIDUsages::leftControl); it != heldUsages.end() && *it <= HIDUsages::rightCommand; ++it) {
    if (*it == transition.hidUsage && !transition.isDown) continue;
    flags |= modifierFlag(*it).value_or(0);
  }
  if (transition.isDown) flags |= modifierFlag(transition.hidUsage).value_or(0);
  return flags;
}

}  // namespace vesk::input
