/*
 * Builds the key lists of the on-screen keyboard, pairing a HID usage with the text shown without
 * and with Shift. The keys all go through plainKey, so they share a weight of 1 and add no
 * modifier bits. The ANSI flag changes the number row's symbols and the punctuation keys, while
 * letters and the bottom row do not depend on it.
 */
#include "core/pad/input/SoftwareKeyboardLayout.h"

#include <array>

namespace vesk::input {
namespace {

SoftwareKeyboardKey plainKey(HIDUsage usage, std::string normal, std::string shifted) {
  return {usage, std::move(normal), std::move(shifted), 0, 1.0};
}

}  // namespace

std::string SoftwareKeyboardKey::id() const { return std::to_string(usage) + "-" + std::to_string(modifierBits); }

// Falls back to `normal` when there is no shifted label. The view points into this key's strings,
// so it must not outlive the key or a change to them.
std::string_view SoftwareKeyboardKey::label(bool shiftActive) const {
  return shiftActive && shifted ? std::string_view(*shifted) : std::string_view(normal);
}

std::vector<SoftwareKeyboardKey> SoftwareKeyboardLayout::letterKeys(std::string_view row) {
  std::vector<SoftwareKeyboardKey> keys;
  keys.reserve(row.size());
  for (char letter : row) {
    if (letter < 'a' || letter > 'z') continue;
    // 'a' is 97 in ASCII, so 97 - 93 gives usage 4.
    const auto usage = static_cast<HIDUsage>(letter - 93);
    keys.push_back(plainKey(usage, std::string(1, letter), std::string(1, static_cast<char>(letter - 'a' + 'A'))));
  }
  return keys;
}

std::vector<SoftwareKeyboardKey> SoftwareKeyboardLayout::numberRow(bool ansiSymbols) {
  static constexpr std::array<std::string_view, 10> kDigits = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
  static constexpr std::array<std::string_view, 10> kANSI = {"!", "@", "#", "$", "%", "^", "&", "*", "(", ")"};
  // Both symbol tables run parallel to kDigits. The last JIS entry repeats "0", so that key reads
  // the same with Shift.
  static constexpr std::array<std::string_view, 10> kJIS = {"!", "\"", "#", "$", "%", "&", "'", "(", ")", "0"};
  const auto& shifted = ansiSymbols ? kANSI : kJIS;
  std::vector<SoftwareKeyboardKey> keys;
  keys.reserve(kDigits.size());
  for (std::size_t i = 0; i < kDigits.size(); ++i) {
    keys.push_back(plainKey(static_cast<HIDUsage>(30 + i), std::string(kDigits[i]), std::string(shifted[i])));
  }
  return keys;
}

std::vector<SoftwareKeyboardKey> SoftwareKeyboardLayout::punctuationKeys(bool ansiSymbols) {
  if (ansiSymbols) {
    return {plainKey(45, "-", "_"), plainKey(46, "=", "+"), plainKey(49, "\\", "|"), plainKey(53, "`", "~"),
            plainKey(47, "[", "{"), plainKey(48, "]", "}"), plainKey(51, ";", ":"), plainKey(52, "'", "\"")};
  }
  return {plainKey(45, "-", "="),  plainKey(46, "^", "~"), plainKey(137, "¥", "|"),
          plainKey(47, "@", "`"),  plainKey(48, "[", "{"), plainKey(50, "]", "}"),
          plainKey(51, ";", "+"),  plainKey(52, ":", "*"), plainKey(135, "\\", "_")};
}

const std::vector<SoftwareKeyboardKey>& SoftwareKeyboardLayout::bottomPunctuationKeys() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<SoftwareKeyboardKey> keys = {plainKey(54, ",", "<"), plainKey(55, ".", ">"),
                                                        plainKey(56, "/", "?")};
  return keys;
}

}  // namespace vesk::input
