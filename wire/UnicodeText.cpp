#include "wire/UnicodeText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <optional>

namespace vesk::wire {
namespace {

struct ScalarRange {
  char32_t first;
  char32_t last;
};

// General categories Cc and Cf, Unicode 15.0 (the version of the system's ICU 72).
constexpr std::array<ScalarRange, 23> kControlAndFormat{{
    {0x0, 0x1F},       {0x7F, 0x9F},       {0xAD, 0xAD},       {0x600, 0x605},
    {0x61C, 0x61C},    {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},
    {0x8E2, 0x8E2},    {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},  {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
}};

// Decodes one scalar at `text[i]`, advancing `i`; none for malformed UTF-8 (overlong forms,
// surrogates, values above U+10FFFF, truncated or stray continuation bytes).
std::optional<char32_t> nextScalar(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  std::size_t length = 0;
  char32_t scalar = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    scalar = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    scalar = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    scalar = lead & 0x07;
    minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    scalar = (scalar << 6) | (next & 0x3F);
  }
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    return std::nullopt;
  }
  i += length;
  return scalar;
}

// Number of bytes whose top bit is set in a word where only top bits can be set; a multiply sums
// the eight 0/1 bytes into the top byte (no popcount instruction needed on baseline x86-64).
std::size_t countMarkedBytes(std::uint64_t marks) {
  return static_cast<std::size_t>(((marks >> 7) * 0x0101010101010101ull) >> 56);
}

}  // namespace

bool isControlOrFormatScalar(char32_t scalar) {
  const auto* range = std::lower_bound(
      kControlAndFormat.begin(), kControlAndFormat.end(), scalar,
      [](const ScalarRange& r, char32_t value) { return r.last < value; });
  return range != kControlAndFormat.end() && range->first <= scalar;
}

bool isFreeOfControlCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto scalar = nextScalar(text, i);
    if (!scalar || isControlOrFormatScalar(*scalar)) {
      return false;
    }
  }
  return true;
}

std::size_t utf16Length(std::string_view text) {
  // Eight bytes at a time: a continuation byte has its top bits 10, a four-byte lead 1111.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t units = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    const std::uint64_t continuation = w & ~(w << 1) & kHighBits;
    const std::uint64_t fourByteLead = w & (w << 1) & (w << 2) & (w << 3) & kHighBits;
    units += 8 - countMarkedBytes(continuation) + countMarkedBytes(fourByteLead);
  }
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    units += (byte & 0xC0) != 0x80;  // one per lead byte
    units += byte >= 0xF0;           // a scalar above U+FFFF takes a surrogate pair
  }
  return units;
}

}  // namespace vesk::wire
