#include "core/pad/input/KeyboardRepeatPolicy.h"

namespace vesk::input {

bool KeyboardRepeatPolicy::repeats(HIDUsage usage) {
  if (isModifierUsage(usage)) return false;
  if (usage >= 57 && usage <= 72) return false;    // Caps Lock, F1-F12, Print Screen, Scroll Lock, Pause
  if (usage >= 104 && usage <= 115) return false;  // F13-F24
  switch (usage) {
    case 83:   // Num Lock
    case 101:  // Application
    case 102:  // Power
    case 144:  // LANG1
    case 145:  // LANG2
      return false;
    default:
      return true;
  }
}

}  // namespace vesk::input
