/*
 * Works out the sizes of the control deck from the available area, then the key widths within a
 * row. The deck takes half the height, and what remains after margins, toolbar and key strip is
 * shared by keyboard and pointer area. Side by side, keys stretch to fit the height; stacked, they
 * have fixed heights and the pointer area gets the rest.
 */
#include "core/pad/input/SoftwareKeyboardMetrics.h"

#include <algorithm>
#include <cmath>

namespace vesk::input {
namespace {

double sanitized(double value) { return std::isfinite(value) && value >= 0 ? value : 0; }

// Margins around the deck and its controls, subtracted from the deck's height in this order.
constexpr double kDeckMargin = 24;
constexpr double kToolbarHeight = 44;
constexpr double kSpacing = 10;
constexpr double kPointerGap = 12;

}  // namespace

SoftwareKeyboardMetrics::SoftwareKeyboardMetrics(double availableWidth, double availableHeight) {
  const double w = sanitized(availableWidth);
  const double h = sanitized(availableHeight);
  deckHeight = h * 0.5;
  sideBySide = w >= 950 && h < w;
  const double usableWidth = std::max(w - kDeckMargin, 0.0);
  const double usableHeight =
      std::max(deckHeight - kDeckMargin - kToolbarHeight - kSpacing - kStripHeight - kSpacing, 0.0);
  if (sideBySide) {
    // 264 is five rows of 48 plus four gaps of 6.
    showsNumberRow = usableHeight >= 264;
    const double rows = showsNumberRow ? 5 : 4;
    const double gaps = (rows - 1) * 6;
    keyHeight = std::clamp((usableHeight - gaps) / rows, 0.0, 60.0);
    // Taking 6 off here and the 12 gap below costs each side 6: a usable width of 1000 gives 714 +
    // 12 + 274.
    keyboardWidth = usableWidth * 0.72 - 6;
    keyboardHeight = gaps + rows * keyHeight;
    pointerWidth = usableWidth - keyboardWidth - kPointerGap;
    pointerHeight = usableHeight;
    return;
  }
  showsNumberRow = deckHeight >= 540;
  keyHeight = showsNumberRow ? 52 : 44;
  keyboardWidth = usableWidth;
  // Must match the key heights above: 5 × 52 + 4 × 6 = 284 and 4 × 44 + 3 × 6 = 194.
  keyboardHeight = showsNumberRow ? 284 : 194;
  pointerWidth = usableWidth;
  pointerHeight = std::max(usableHeight - keyboardHeight - kPointerGap, 0.0);
}

// Assumes a row of ten standard keys and one wide key, 11.5 weights with ten gaps of 6. A width of
// 750 gives standard keys of 60 and a wide key of 90, leaving 654 beside it.
double SoftwareKeyboardMetrics::wideKeyWidth() const { return std::max((keyboardWidth - 60) / 11.5 * 1.5, 0.0); }

double SoftwareKeyboardMetrics::rowWidthBesideWideKey() const {
  return std::max(keyboardWidth - wideKeyWidth() - 6, 0.0);
}

SoftwareKeyboardRowMetrics::SoftwareKeyboardRowMetrics(std::int64_t keyCount, double width, double inset)
    : inset(sanitized(inset)) {
  const double gaps = kKeyGap * static_cast<double>(std::max<std::int64_t>(keyCount - 1, 0));
  // `this->inset` is the sanitized member; the bare name would be the raw parameter. Ten keys in
  // 654 without inset leave 600.
  availableWidth = sanitized(sanitized(width) - 2 * this->inset - gaps);
}

double SoftwareKeyboardRowMetrics::keyWidth(double weight, double totalWeight) const {
  if (!(std::isfinite(weight) && weight > 0 && std::isfinite(totalWeight) && totalWeight > 0)) return 0;
  return sanitized(availableWidth * weight / totalWeight);
}

}  // namespace vesk::input
