#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vesk::platform::events {

// Where an event enters the window server: at the hardware level (as if from a device) or at
// the login session level (after device processing).
enum class EventTap : std::uint8_t { hid = 0, session = 1 };

// Event types by the numbers the tablet-facing rules use for them.
enum class EventType : std::uint32_t {
  null = 0,  // a bare event whose meaning lies in its fields (gesture records)
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  keyDown = 10,
  keyUp = 11,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
};

// Numbers of the event fields the injector sets.
namespace EventField {
inline constexpr int mouseClickState = 1;
inline constexpr int keyboardAutorepeat = 8;
inline constexpr int keyboardType = 10;
inline constexpr int gestureEventType = 55;
inline constexpr int scrollIsContinuous = 88;
inline constexpr int scrollFixedPointDeltaAxis1 = 93;
inline constexpr int scrollFixedPointDeltaAxis2 = 94;
inline constexpr int scrollPointDeltaAxis1 = 96;
inline constexpr int scrollPointDeltaAxis2 = 97;
inline constexpr int scrollPhase = 99;
inline constexpr int gestureHIDType = 110;
inline constexpr int scrollMomentumPhase = 123;
inline constexpr int gestureSwipeMotion = 123;
inline constexpr int gestureSwipeProgress = 124;
inline constexpr int gestureSwipeVelocityX = 125;
inline constexpr int gestureSwipeVelocityY = 129;
inline constexpr int gesturePhase = 132;
}  // namespace EventField

// One synthetic input event, complete before it is posted: a plain value that a backend turns
// into whatever its window system understands and a recording keeps as it is. Fields that a
// backend cannot carry (keyboard type, autorepeat, scroll phases, gesture records) are kept
// anyway so that what the host meant stays observable.
struct SyntheticEvent {
  EventType type = EventType::null;
  EventTap tap = EventTap::hid;
  std::uint16_t virtualKey = 0;  // key events
  // Key events: the key's position by keyboard-page HID usage, so that the window system's own
  // layout decides what it types; 0 when the key is named only by `virtualKey`.
  std::uint16_t hidUsage = 0;
  std::uint64_t flags = 0;       // modifier flags the event carries
  // Key events: the modifiers of `flags` go with the key as its state only, never as presses of
  // modifier keys of their own. For a shortcut meant for the window manager, which takes the key
  // itself: the focused window must see nothing of it, not even a lone Control or Alt.
  bool flagsAsStateOnly = false;
  double x = 0;                  // location in global display coordinates (mouse, gesture)
  double y = 0;
  std::int32_t wheel1 = 0;       // scroll wheel: vertical, then horizontal, in pixels
  std::int32_t wheel2 = 0;
  std::u16string text;           // key events that type text instead of a key
  std::map<int, std::int64_t> integerFields;
  std::map<int, double> doubleFields;
  std::vector<std::uint8_t> gestureRecord;  // data appended to a gesture event, when any
  std::uint64_t timestampMicros = 0;

  std::int64_t integerField(int field) const {
    const auto it = integerFields.find(field);
    return it == integerFields.end() ? 0 : it->second;
  }
  double doubleField(int field) const {
    const auto it = doubleFields.find(field);
    return it == doubleFields.end() ? 0.0 : it->second;
  }

  friend bool operator==(const SyntheticEvent&, const SyntheticEvent&) = default;
};

// A point in global display coordinates (origin top-left).
struct EventLocation {
  double x = 0;
  double y = 0;

  friend bool operator==(const EventLocation&, const EventLocation&) = default;
};

}  // namespace vesk::platform::events
