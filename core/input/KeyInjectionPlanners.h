#pragma once

#include <span>

#include "core/input/KeyboardTransition.h"

namespace vesk::input {

// Pure rules that turn key requests into the ordered transitions the host posts. They keep
// nothing between calls: the caller passes its own state in and serialises access to it.

namespace RemoteKeyInjectionPlanner {

// One key message of the tablet. `isHeld`: the host currently counts `hidUsage` as pressed.
// Modifiers are pressed and released as they come (a press of a held modifier, a release of one
// not held and every modifier repeat give nothing). Other keys are posted as a whole tap when
// they go down; their release gives nothing, and a repeat taps again only while held and only
// for keys that repeat.
KeyboardTransitions transitions(HIDUsage hidUsage, bool isDown, bool isRepeat, bool isHeld);

// Keys that never auto-repeat: Caps Lock, F1-F12, Print Screen, Scroll Lock, Pause, Num Lock,
// Application, Power, F13-F24, LANG1 and LANG2.
bool repeats(HIDUsage hidUsage);

}  // namespace RemoteKeyInjectionPlanner

namespace KeyboardChordInjectionPlanner {

// A shortcut such as command-C. When no accepted modifier is held the chord modifier (the
// smallest accepted one held, else `fallbackModifier`) is pressed around the key; when one is
// held only the key is tapped, unless `forceModifierPress` presses the held one again first
// (and then it is left down, since the user holds it).
KeyboardTransitions transitions(HIDUsage hidUsage, const HIDUsageSet& acceptedModifiers, HIDUsage fallbackModifier,
                                const HIDUsageSet& heldUsages, bool forceModifierPress);

}  // namespace KeyboardChordInjectionPlanner

namespace KeyboardSystemGestureInjectionPlanner {

// Press, then release of `hidUsage`.
KeyboardTransitions transitions(HIDUsage hidUsage);

}  // namespace KeyboardSystemGestureInjectionPlanner

namespace KeyboardTransitionPlanner {

// One transition per usage, all with `isDown`, ordered so that modifiers are pressed before
// and released after the keys they modify; otherwise by ascending usage.
KeyboardTransitions transitions(std::span<const HIDUsage> usages, bool isDown);

}  // namespace KeyboardTransitionPlanner

namespace KeyboardPressBatchPlanner {

// The usages to press together. A batch holding a Japanese input-mode key (138, 139, 144, 145)
// keeps only the modifiers and those keys, in their order; any other batch is unchanged.
std::vector<HIDUsage> pressBatch(std::span<const HIDUsage> usages);

}  // namespace KeyboardPressBatchPlanner

}  // namespace vesk::input
