#pragma once

#include <cstdint>
#include <functional>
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
  // Whether every level of `keycode` carries `keysym`, `other` or none (with 0: no keysym at all).
  bool carriesOnly(std::uint8_t keycode, std::uint32_t keysym, std::uint32_t other = 0) const;
  // Whether every level of `keycode` carries one of `keysyms` or none.
  bool carriesOnly(std::uint8_t keycode, std::span<const std::uint32_t> keysyms) const;
  // Whether any level of `keycode` carries `keysym`.
  bool carries(std::uint8_t keycode, std::uint32_t keysym) const;
  // Whether any level of `keycode` carries a keysym.
  bool carriesAny(std::uint8_t keycode) const { return contains(keycode) && !carriesOnly(keycode, 0); }
  // How the layout types `keysym` by itself, in keyboard group `group` (0 to 3) and with Caps
  // Lock on or off: the lowest code that carries it on the group's first or second level, and
  // whether Shift must be down for it. A letter key (its second level the capital of its first)
  // takes the level Shift and Caps Lock give together; on any other key Caps Lock picks no level,
  // but clients turn what they read into capitals, so a character that changes that way is not
  // found there while Caps Lock is on. A group a key lacks falls back to its first, as XKB does.
  // `skip` is left out (codes that are not the layout's own). None when no key types it.
  struct TypingKey {
    std::uint8_t keycode = 0;
    bool shift = false;
  };
  std::optional<TypingKey> typingKey(std::uint32_t keysym, int group, bool capsLock,
                                     const std::function<bool(std::uint8_t)>& skip) const;
  // Whether the level pair (`lower`, `upper`) is a letter and its capital.
  static bool isLetterPair(std::uint32_t lower, std::uint32_t upper);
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
