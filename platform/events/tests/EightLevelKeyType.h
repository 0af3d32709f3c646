#pragma once

// The key type the spare codes' tests build their keymaps from, and the modifiers it reads.

#include "platform/events/XSpareKeyType.h"

namespace vesk::platform::events::keytype {

// X's real modifiers, as the keymaps the poster meets bind them.
inline constexpr unsigned kShift = 1u << 0;
inline constexpr unsigned kLock = 1u << 1;
inline constexpr unsigned kNumLock = 1u << 4;     // Mod2
inline constexpr unsigned kLevelThree = 1u << 7;  // Mod5

// The eight-level alphabetic type of a usual keymap (its level-five entries inactive, as where
// nothing is bound to level five), in its own order of entries.
inline XSpareKeyType eightLevelAlphabetic() {
  const unsigned s = kShift, l = kLock, n = kNumLock, t = kLevelThree;
  return XSpareKeyType(s | l | n | t, 8,
                       {{s, 1}, {t, 2}, {s | t, 3}, {n, 4}, {s | n, 5, true}, {n | t, 6}, {s | n | t, 7},
                        {l, 1}, {l | t, 2}, {s | l | t, 3}, {l | n, 4}, {s | l | n, 5}, {l | n | t, 6},
                        {s | l | n | t, 7}});
}

}  // namespace vesk::platform::events::keytype
