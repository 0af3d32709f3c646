#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/input/KeyboardTransition.h"

namespace vesk::input {

// One input the on-screen controls send to the Mac: a key change with the modifier mask held
// after it, a pointer button change (button 0 to 2, click count 1 to 3), or committed text.
struct SoftwareControlEvent {
  enum class Kind : std::uint8_t { key, button, text };

  Kind kind = Kind::key;
  HIDUsage usage = 0;             // key
  bool isDown = false;            // key, button
  std::uint32_t modifierBits = 0; // key
  std::uint32_t button = 0;       // button
  std::uint32_t clickCount = 0;   // button
  std::string text;               // text

  static SoftwareControlEvent key(HIDUsage usage, bool isDown, std::uint32_t modifierBits) {
    SoftwareControlEvent event;
    event.kind = Kind::key;
    event.usage = usage;
    event.isDown = isDown;
    event.modifierBits = modifierBits;
    return event;
  }
  static SoftwareControlEvent pointerButton(std::uint32_t button, bool isDown, std::uint32_t clickCount) {
    SoftwareControlEvent event;
    event.kind = Kind::button;
    event.button = button;
    event.isDown = isDown;
    event.clickCount = clickCount;
    return event;
  }
  static SoftwareControlEvent committedText(std::string text) {
    SoftwareControlEvent event;
    event.kind = Kind::text;
    event.text = std::move(text);
    return event;
  }

  // The same case with equal payload fields.
  friend bool operator==(const SoftwareControlEvent& a, const SoftwareControlEvent& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::key:
        return a.usage == b.usage && a.isDown == b.isDown && a.modifierBits == b.modifierBits;
      case Kind::button:
        return a.button == b.button && a.isDown == b.isDown && a.clickCount == b.clickCount;
      case Kind::text:
        return a.text == b.text;
    }
    return false;
  }

  // For test failures; text events show their length only, never the typed text.
  friend std::ostream& operator<<(std::ostream& stream, const SoftwareControlEvent& event) {
    switch (event.kind) {
      case Kind::key:
        return stream << "key(" << event.usage << (event.isDown ? " down " : " up ") << std::hex << "0x"
                      << event.modifierBits << std::dec << ")";
      case Kind::button:
        return stream << "button(" << event.button << (event.isDown ? " down " : " up ") << event.clickCount << ")";
      case Kind::text:
        return stream << "text(" << event.text.size() << " bytes)";
    }
    return stream;
  }
};

using SoftwareControlEvents = std::vector<SoftwareControlEvent>;

}  // namespace vesk::input
