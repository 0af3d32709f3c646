/*
 * Plans mouse actions from button messages and pointer updates, counts clicks and derives modifier
 * flags for pointer events. Both planning methods pass the same sequence gate and change the same
 * held set, so a button pressed by one turns the other's motion into a drag. The returned actions
 * must be posted in order, because the held set already assumes they were.
 */
#include "core/input/PointerInjectionState.h"

#include <algorithm>
#include <cmath>

#include "core/input/HIDUsages.h"
#include "core/input/JISKeyboardMap.h"

namespace vesk::input {

PointerInjectionActions PointerInjectionState::planButton(std::uint64_t sequence, PointerButton button, bool isDown,
                                                          std::uint32_t clickCount) {
  // Equal numbers are refused as well, so a duplicate does nothing. After a reset the first
  // accepted sequence is 1, not 0.
  if (sequence <= highestSequence) return {};
  highestSequence = sequence;
  if (isDown) {
    heldButtons.insert(button);
  } else {
    heldButtons.erase(button);
  }
  // Clamping comes before the narrowing: 257 becomes 3, whereas a plain cast would make it 1.
  const auto count = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(clickCount, 1, 3));
  return {PointerInjectionAction::press(button, isDown, count)};
}

PointerInjectionActions PointerInjectionState::planUpdate(std::uint64_t sequence,
                                                          std::optional<std::uint32_t> buttonMask) {
  if (sequence <= highestSequence) return {};
  highestSequence = sequence;
  PointerInjectionActions actions;
  if (buttonMask) {
    const PointerButtonSet desired = PointerButtonSet::fromMask(*buttonMask);
    // Both loops compare against the old held set, so it is replaced only after them. With primary
    // held and mask 2, the result is primary up, secondary down, drag secondary.
    for (PointerButton b : kAllPointerButtons) {
      if (heldButtons.contains(b) && !desired.contains(b)) actions.push_back(PointerInjectionAction::press(b, false, 1));
    }
    for (PointerButton b : kAllPointerButtons) {
      if (desired.contains(b) && !heldButtons.contains(b)) actions.push_back(PointerInjectionAction::press(b, true, 1));
    }
    heldButtons = desired;
  }
  if (const auto lowest = PointerButtonMaskResolver::button(heldButtons.mask())) {
    actions.push_back(PointerInjectionAction::drag(*lowest));
  } else {
    actions.push_back(PointerInjectionAction::move());
  }
  return actions;
}

PointerInjectionActions PointerInjectionState::releaseAll() {
  PointerInjectionActions actions;
  for (PointerButton b : kAllPointerButtons) {
    if (heldButtons.contains(b)) actions.push_back(PointerInjectionAction::press(b, false, 1));
  }
  // Clearing the set makes a second call return nothing.
  heldButtons = PointerButtonSet();
  return actions;
}

// Forgets held buttons without planning their release, so releaseAll has to come first if they are
// still down.
void PointerInjectionState::reset() {
  highestSequence = 0;
  heldButtons = PointerButtonSet();
}

std::uint8_t PointerClickSequence::registerPress(PointerButton button, std::uint64_t timestampMicros,
                                                 std::uint64_t maximumIntervalMicros, double x, double y,
                                                 double maximumDistance) {
  std::uint8_t result = 1;
  // The timestamp order is tested before the subtraction, which is unsigned and would wrap. Both
  // limits are inclusive.
  if (lastButton && *lastButton == button && timestampMicros >= lastTimestampMicros &&
      timestampMicros - lastTimestampMicros <= maximumIntervalMicros &&
      std::hypot(x - lastX, y - lastY) <= maximumDistance) {
    result = std::min<std::uint8_t>(static_cast<std::uint8_t>(count + 1), 3);
  }
  // Every press becomes the new reference, even one that restarts the count, so time and distance
  // are measured from the latest press, not the first. Four quick clicks give 1, 2, 3, 3.
  count = result;
  lastButton = button;
  lastTimestampMicros = timestampMicros;
  lastX = x;
  lastY = y;
  return result;
}

std::uint64_t PointerModifierProjection::eventFlags(const HIDUsageSet& heldKeyUsages) {
  std::uint64_t flags = 0;
  // The set is ordered, so the walk starts at the first modifier and skips the ordinary keys below
  // it. Holding 225 and 229 gives the shift bit once.
  for (auto it = heldKeyUsages.lower_bound(HIDUsages::leftControl); it != heldKeyUsages.end() && *it <= HIDUsages::rightCommand; ++it) {
    flags |= modifierFlag(*it).value_or(0);
  }
  return flags;
}

}  // namespace vesk::input
