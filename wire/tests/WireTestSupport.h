/*
 * Converts between byte strings and spaced hex text, so that wire tests can state bytes readably.
 * Output has uppercase digits and single spaces, which lets tests compare it directly with
 * literals written that way.
 */
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::wire::testing {

// "08 01 C0 02 05" -> bytes; spaces are ignored.
inline std::string hexBytes(std::string_view hex) {
  std::string bytes;
  // -1 means that no high digit is waiting. For "1A", 1 is stored first, then 1 * 16 + 10 = 26 is
  // appended.
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                  : std::toupper(c) - 'A' + 10;
    if (digit < 0 || digit > 15) throw std::invalid_argument("bad hex");
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

// Bytes -> "08 01 C0 02 05".
inline std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!text.empty()) text.push_back(' ');
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

}  // namespace vesk::wire::testing
