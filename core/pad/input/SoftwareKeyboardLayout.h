#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/input/KeyboardTransition.h"

namespace vesk::input {

// One key of the on-screen keyboard.
struct SoftwareKeyboardKey {
  HIDUsage usage = 0;
  std::string normal;                 // the label
  std::optional<std::string> shifted; // the label with Shift, if different
  std::uint32_t modifierBits = 0;     // Mac modifier flags the key adds when pressed
  double weight = 1.0;                // width relative to a standard key

  // `usage`, "-", `modifierBits`, both in decimal: "4-0".
  std::string id() const;
  std::string_view label(bool shiftActive) const;

  friend bool operator==(const SoftwareKeyboardKey&, const SoftwareKeyboardKey&) = default;
};

// The key definitions of the on-screen keyboard, in an ANSI (US) and a JIS variant.
namespace SoftwareKeyboardLayout {

// One key per character of `row`, which holds lower-case ASCII letters (a → usage 4 … z → 29).
// Other characters are skipped.
std::vector<SoftwareKeyboardKey> letterKeys(std::string_view row);
// Usages 30 to 39 ("1" … "9", "0") with the layout's shifted symbols.
std::vector<SoftwareKeyboardKey> numberRow(bool ansiSymbols);
// The punctuation keys of the layout: 8 on ANSI, 9 on JIS.
std::vector<SoftwareKeyboardKey> punctuationKeys(bool ansiSymbols);
// Comma, full stop and slash, shared by both layouts.
const std::vector<SoftwareKeyboardKey>& bottomPunctuationKeys();

}  // namespace SoftwareKeyboardLayout

}  // namespace vesk::input
