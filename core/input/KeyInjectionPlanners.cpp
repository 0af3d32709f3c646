/*
 * Turns key requests into ordered press and release lists, using only the arguments of each call.
 * The planners decide on the held state they are given and do not update it, so the caller has to
 * record what it posts before asking again. The order within a list matters: a modifier has to go
 * down before its key and come up after it.
 */
#include "core/input/KeyInjectionPlanners.h"

#include <algorithm>
#include <optional>

namespace vesk::input {
namespace {

bool isInputModeKey(HIDUsage usage) { return usage == 138 || usage == 139 || usage == 144 || usage == 145; }

KeyboardTransitions tap(HIDUsage usage) { return {{usage, true}, {usage, false}}; }

}  // namespace

bool RemoteKeyInjectionPlanner::repeats(HIDUsage hidUsage) {
  // Modifiers would fall through to true, but transitions handles them before it asks.
  if (hidUsage >= 57 && hidUsage <= 72) return false;
  if (hidUsage >= 104 && hidUsage <= 115) return false;
  switch (hidUsage) {
    case 83:
    case 101:
    case 102:
    case 144:
    case 145:
      return false;
    default:
      return true;
  }
}

KeyboardTransitions RemoteKeyInjectionPlanner::transitions(HIDUsage hidUsage, bool isDown, bool isRepeat,
                                                           bool isHeld) {
  if (isModifierUsage(hidUsage)) {
    // Equal values mean the key is already in the requested state: a press while held, or a
    // release while not held.
    if (isRepeat || isDown == isHeld) return {};
    return {{hidUsage, isDown}};
  }
  if (!isDown) return {};
  // A second press without the repeat mark while the key counts as held is a duplicate and must
  // not type again.
  if (!isRepeat) return isHeld ? KeyboardTransitions{} : tap(hidUsage);
  if (isHeld && repeats(hidUsage)) return tap(hidUsage);
  return {};
}

KeyboardTransitions KeyboardChordInjectionPlanner::transitions(HIDUsage hidUsage,
                                                               const HIDUsageSet& acceptedModifiers,
                                                               HIDUsage fallbackModifier,
                                                               const HIDUsageSet& heldUsages,
                                                               bool forceModifierPress) {
  std::optional<HIDUsage> heldAccepted;
  for (HIDUsage usage : acceptedModifiers) {  // ascending, so the first hit is the smallest
    if (heldUsages.contains(usage)) {
      heldAccepted = usage;
      break;
    }
  }
  const bool noneHeld = !heldAccepted.has_value();
  // The fallback is used as given, without a check that it is among the accepted modifiers.
  const HIDUsage chordModifier = heldAccepted.value_or(fallbackModifier);
  KeyboardTransitions out;
  out.reserve(4);
  if (noneHeld || forceModifierPress) out.push_back({chordModifier, true});
  out.push_back({hidUsage, true});
  out.push_back({hidUsage, false});
  // Only a modifier this chord pressed itself is released. With key 6 and fallback 227, nothing
  // held gives 227 down, 6 down, 6 up, 227 up; with 231 accepted, held and forced, it gives 231
  // down, 6 down, 6 up.
  if (noneHeld) out.push_back({chordModifier, false});
  return out;
}

KeyboardTransitions KeyboardSystemGestureInjectionPlanner::transitions(HIDUsage hidUsage) { return tap(hidUsage); }

KeyboardTransitions KeyboardTransitionPlanner::transitions(std::span<const HIDUsage> usages, bool isDown) {
  KeyboardTransitions out;
  out.reserve(usages.size());
  for (HIDUsage usage : usages) out.push_back({usage, isDown});
  std::stable_sort(out.begin(), out.end(), [isDown](const KeyboardTransition& a, const KeyboardTransition& b) {
    const bool aModifier = isModifierUsage(a.hidUsage);
    const bool bModifier = isModifierUsage(b.hidUsage);
    // For usages 6 and 227, a press gives 227 then 6, and a release gives 6 then 227.
    if (aModifier != bModifier) return isDown ? aModifier : bModifier;
    return a.hidUsage < b.hidUsage;
  });
  return out;
}

std::vector<HIDUsage> KeyboardPressBatchPlanner::pressBatch(std::span<const HIDUsage> usages) {
  std::vector<HIDUsage> batch(usages.begin(), usages.end());
  if (std::none_of(batch.begin(), batch.end(), isInputModeKey)) return batch;
  // For example, 225, 4, 138 becomes 225, 138: the letter is dropped and the order stays.
  std::erase_if(batch, [](HIDUsage usage) { return !isModifierUsage(usage) && !isInputModeKey(usage); });
  return batch;
}

}  // namespace vesk::input
