#pragma once

#include <cstdint>

namespace vesk::input {

// The size of the tablet's control deck (on-screen keyboard and pointer area) for an available
// area, in points: stacked, or keyboard and pointer area side by side on a wide screen. A
// negative or non-finite input side counts as 0.
struct SoftwareKeyboardMetrics {
  // Height of the strip of auxiliary keys above the keyboard.
  static constexpr double kStripHeight = 50;

  double deckHeight = 0;
  bool sideBySide = false;
  bool showsNumberRow = false;
  double keyHeight = 0;
  double keyboardWidth = 0;
  double keyboardHeight = 0;
  double pointerWidth = 0;
  double pointerHeight = 0;

  SoftwareKeyboardMetrics(double availableWidth, double availableHeight);

  // The width of a wide key (one and a half standard keys) and of the row beside it.
  double wideKeyWidth() const;
  double rowWidthBesideWideKey() const;

  friend bool operator==(const SoftwareKeyboardMetrics&, const SoftwareKeyboardMetrics&) = default;
};

// The room that one row of keys, 6 points apart, leaves for the keys themselves.
struct SoftwareKeyboardRowMetrics {
  static constexpr double kKeyGap = 6;

  double inset = 0;
  double availableWidth = 0;

  SoftwareKeyboardRowMetrics(std::int64_t keyCount, double width, double inset);

  // The width of a key of `weight` in a row whose weights add up to `totalWeight`; 0 unless both
  // are positive and finite.
  double keyWidth(double weight, double totalWeight) const;

  friend bool operator==(const SoftwareKeyboardRowMetrics&, const SoftwareKeyboardRowMetrics&) = default;
};

}  // namespace vesk::input
