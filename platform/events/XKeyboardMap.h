#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct _XDisplay;

namespace vesk::platform::events {

// A copy of a display's keyboard mapping (the keysyms of every key code, by level), so that a
// key event finds its code without asking the server. The owner keeps it right: it records its
// own changes with `set` and loads the whole mapping again when the server reports that another
// client changed it.
//
// Thread: whoever owns it serialises its use (the poster's lock).
class XKeyboardMap {
 public:
  // Fetches the display's key code range and mapping: one round trip. False (and empty) when the
  // server answers nothing.
  bool load(_XDisplay* display);

  // The lowest code whose first level (typed with no modifier held) is `keysym`.
  std::optional<std::uint8_t> unshiftedKeycode(std::uint32_t keysym) const;
  // A code that carries `keysym` on any level: the lowest level first, then the lowest code.
  std::optional<std::uint8_t> keycode(std::uint32_t keysym) const;
  // Whether every level of `keycode` carries `keysym` or none (with 0: no keysym at all).
  bool carriesOnly(std::uint8_t keycode, std::uint32_t keysym) const;
  // Codes that carry no keysym on any level, from the top of the range down.
  std::vector<std::uint8_t> unusedKeycodes() const;
  // This client gave `keycode` the levels `keysyms` (the rest carry none).
  void set(std::uint8_t keycode, std::span<const std::uint32_t> keysyms);

 private:
  bool contains(int keycode) const { return keycode >= minKeycode_ && keycode < minKeycode_ + codeCount_; }
  std::uint32_t at(int keycode, int level) const {
    return keysyms_[static_cast<std::size_t>((keycode - minKeycode_) * levels_ + level)];
  }

  int minKeycode_ = 0;
  int codeCount_ = 0;
  int levels_ = 0;  // keysyms per key code
  std::vector<std::uint32_t> keysyms_;  // codeCount_ rows of levels_, 0 where a level has none
};

}  // namespace vesk::platform::events
