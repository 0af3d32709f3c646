/*
 * Maps gestures to their text and arrow key through plain switches, and text back to a gesture by
 * searching.
 */
#include "core/input/desktop/MacSystemGesture.h"

namespace vesk::input {

std::string_view rawValue(MacSystemGesture gesture) {
  switch (gesture) {
    case MacSystemGesture::previousDesktop:
      return "previousDesktop";
    case MacSystemGesture::nextDesktop:
      return "nextDesktop";
    case MacSystemGesture::missionControl:
      return "missionControl";
    // The last case shares the return after the switch, so every path yields a value.
    case MacSystemGesture::applicationWindows:
      break;
  }
  return "applicationWindows";
}

std::optional<MacSystemGesture> macSystemGestureFromRaw(std::string_view raw) {
  // Searching through `rawValue` keeps both directions in step; a gesture absent from the array
  // could not be found.
  for (MacSystemGesture gesture : kAllMacSystemGestures) {
    if (rawValue(gesture) == raw) return gesture;
  }
  return std::nullopt;
}

HIDUsage defaultArrowUsage(MacSystemGesture gesture) {
  switch (gesture) {
    case MacSystemGesture::previousDesktop:
      // Keyboard usages of the HID standard: 79 Right, 80 Left, 81 Down, 82 Up.
      return 80;
    case MacSystemGesture::nextDesktop:
      return 79;
    case MacSystemGesture::missionControl:
      return 82;
    case MacSystemGesture::applicationWindows:
      break;
  }
  return 81;
}

}  // namespace vesk::input
