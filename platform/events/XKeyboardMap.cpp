/*
 * Copies the display's keysym table into one flat array, a row per key code, and answers lookups
 * from that copy without asking the server. load() fills the array and sets the code range and row
 * width from which every index is computed; set() replaces one row and may widen them all. After a
 * failed load the range is empty, so lookups find nothing. Keysym 0 marks an empty level, and the
 * searches for a key code refuse it.
 */
#include "platform/events/XKeyboardMap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace vesk::platform::events {

bool XKeyboardMap::load(_XDisplay* display) {
  // Cleared before anything can fail, so an early return leaves an empty map and not the previous
  // mapping.
  minKeycode_ = codeCount_ = levels_ = 0;
  keysyms_.clear();
  int minKeycode = 0, maxKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  const int count = maxKeycode - minKeycode + 1;
  // X key codes lie in 8 to 255; the upper bound also keeps the later casts to uint8_t lossless.
  if (minKeycode < 8 || maxKeycode > 255 || count <= 0) return false;
  int levels = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), count, &levels);
  if (map == nullptr) return false;
  if (levels > 0) {
    minKeycode_ = minKeycode;
    codeCount_ = count;
    levels_ = levels;
    // KeySym is an unsigned long, so each entry is narrowed to 32 bits here, before XFree releases
    // the source.
    keysyms_.assign(map, map + static_cast<std::size_t>(count) * static_cast<std::size_t>(levels));
  }
  XFree(map);
  return levels_ > 0;
}

std::optional<std::uint8_t> XKeyboardMap::unshiftedKeycode(std::uint32_t keysym) const {
  if (keysym == NoSymbol) return std::nullopt;
  for (int code = minKeycode_; code < minKeycode_ + codeCount_; ++code) {
    if (at(code, 0) == keysym) return static_cast<std::uint8_t>(code);
  }
  return std::nullopt;
}

std::optional<std::uint8_t> XKeyboardMap::keycode(std::uint32_t keysym) const {
  if (keysym == NoSymbol) return std::nullopt;
  for (int level = 0; level < levels_; ++level) {
    for (int code = minKeycode_; code < minKeycode_ + codeCount_; ++code) {
      if (at(code, level) == keysym) return static_cast<std::uint8_t>(code);
    }
  }
  return std::nullopt;
}

bool XKeyboardMap::isLetterPair(std::uint32_t lower, std::uint32_t upper) {
  if (lower == NoSymbol || upper == NoSymbol || lower == upper) return false;
  KeySym lowerOfLower = 0, upperOfLower = 0;
  XConvertCase(lower, &lowerOfLower, &upperOfLower);
  // '1' and '!' fail here, since the capital of '1' is '1' itself.
  return lowerOfLower == lower && upperOfLower == upper;
}

std::optional<XKeyboardMap::TypingKey> XKeyboardMap::typingKey(std::uint32_t keysym, int group, bool capsLock,
                                                               const std::function<bool(std::uint8_t)>& skip) const {
  if (keysym == NoSymbol) return std::nullopt;
  KeySym lowerOfTarget = 0, upperOfTarget = 0;
  XConvertCase(keysym, &lowerOfTarget, &upperOfTarget);
  const bool capsChangesIt = upperOfTarget != keysym;
  for (int code = minKeycode_; code < minKeycode_ + codeCount_; ++code) {
    if (skip && skip(static_cast<std::uint8_t>(code))) continue;
    // The core mapping lists a key's levels group by group, two levels each.
    int first = 2 * std::clamp(group, 0, 3);
    // With four levels, group 1 reads levels 2 and 3; with two, 3 >= 2 sends it back to levels 0
    // and 1.
    if (first + 1 >= levels_ || (at(code, first) == NoSymbol && at(code, first + 1) == NoSymbol)) first = 0;
    if (first + 1 >= levels_) continue;
    const std::uint32_t level1 = at(code, first);
    const std::uint32_t level2 = at(code, first + 1);
    const bool letter = isLetterPair(level1, level2);
    for (int level = 0; level < 2; ++level) {
      if ((level == 0 ? level1 : level2) != keysym) continue;
      // Shift and Caps Lock cancel out on a letter: with Caps Lock on, 'A' needs no Shift and 'a'
      // does.
      if (letter) return TypingKey{static_cast<std::uint8_t>(code), (level == 1) != capsLock};
      // The search goes on, so a later key that has the keysym in a letter pair can still match.
      if (capsLock && capsChangesIt) continue;
      return TypingKey{static_cast<std::uint8_t>(code), level == 1};
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> XKeyboardMap::unusedKeycodes() const {
  std::vector<std::uint8_t> unused;
  for (int code = minKeycode_ + codeCount_ - 1; code >= minKeycode_; --code) {
    bool any = false;
    for (int level = 0; level < levels_ && !any; ++level) any = at(code, level) != NoSymbol;
    if (!any) unused.push_back(static_cast<std::uint8_t>(code));
  }
  return unused;
}

bool XKeyboardMap::carriesOnly(std::uint8_t keycode, std::uint32_t keysym, std::uint32_t other) const {
  // at() checks no bounds, so a code outside the range must be turned away first.
  if (!contains(keycode)) return false;
  for (int level = 0; level < levels_; ++level) {
    const std::uint32_t carried = at(keycode, level);
    if (carried != NoSymbol && carried != keysym && carried != other) return false;
  }
  return true;
}

bool XKeyboardMap::carriesOnly(std::uint8_t keycode, std::span<const std::uint32_t> keysyms) const {
  if (!contains(keycode)) return false;
  for (int level = 0; level < levels_; ++level) {
    const std::uint32_t carried = at(keycode, level);
    if (carried != NoSymbol && std::find(keysyms.begin(), keysyms.end(), carried) == keysyms.end()) return false;
  }
  return true;
}

bool XKeyboardMap::carries(std::uint8_t keycode, std::uint32_t keysym) const {
  if (!contains(keycode) || keysym == NoSymbol) return false;
  for (int level = 0; level < levels_; ++level) {
    if (at(keycode, level) == keysym) return true;
  }
  return false;
}

void XKeyboardMap::set(std::uint8_t keycode, std::span<const std::uint32_t> keysyms) {
  if (!contains(keycode)) return;
  const int wanted = static_cast<int>(keysyms.size());
  if (wanted > levels_) {
    // The server widens every code's row to the longest one it is given.
    std::vector<std::uint32_t> wider(static_cast<std::size_t>(codeCount_) * static_cast<std::size_t>(wanted), NoSymbol);
    // Rows move as the width grows: from 2 to 4 levels, row 3 goes from offset 6 to 12. levels_
    // must keep the old width until the copy is done.
    for (int row = 0; row < codeCount_; ++row) {
      std::copy_n(keysyms_.begin() + row * levels_, levels_, wider.begin() + row * wanted);
    }
    keysyms_ = std::move(wider);
    levels_ = wanted;
  }
  const auto row = keysyms_.begin() + (keycode - minKeycode_) * levels_;
  // Emptied first, so a list shorter than the row leaves none of the old keysyms behind.
  std::fill_n(row, levels_, static_cast<std::uint32_t>(NoSymbol));
  std::copy(keysyms.begin(), keysyms.end(), row);
}

}  // namespace vesk::platform::events
