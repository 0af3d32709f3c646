/*
 * Checks and converts Unicode text. utf8SequenceLength holds all the UTF-8 rules, and the
 * validator and decoder step through the text by the length it returns, stopping at the first 0.
 * UTF-16 output is built from the decoded code points, so it never meets a surrogate value.
 * Reading UTF-16 is lenient instead: it replaces bad units and cannot fail.
 */
#include "core/runtime/UTF8.h"

#include <cstdint>

namespace vesk::runtime {

std::size_t utf8SequenceLength(std::string_view text, std::size_t index) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(index);
  std::size_t length = 0;
  // The second byte's range rules out the overlong forms, the surrogates and what lies past
  // U+10FFFF; every later byte is a plain continuation byte.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; a stray
  // continuation byte falls through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 to E0 9F would encode values below U+0800, and ED A0 to ED BF the surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to length - 1 bytes past index.
  if (index + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t next = byte(index + k);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

bool isValidUTF8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::optional<std::u32string> decodeUTF8(std::string_view text) {
  std::u32string out;
  // Every code point takes at least one byte, so this reservation is never exceeded.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) return std::nullopt;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[i + k])); };
    // The lead byte keeps 7, 5, 4 or 3 bits of the value; each continuation byte adds 6.
    static constexpr std::uint32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // For C3 A9 the lead leaves 3, and (3 << 6) | 0x29 is U+00E9.
    std::uint32_t value = byte(0) & kLeadMask[length];
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(k) & 0x3F);
    out.push_back(static_cast<char32_t>(value));
    i += length;
  }
  return out;
}

std::optional<std::u16string> utf16FromUTF8(std::string_view text) {
  const std::optional<std::u32string> decoded = decodeUTF8(text);
  if (!decoded) return std::nullopt;
  std::u16string out;
  out.reserve(decoded->size());
  for (const char32_t value : *decoded) {
    if (value < 0x10000) {
      out.push_back(static_cast<char16_t>(value));
    } else {
      // The 20-bit offset is split into two halves of ten bits: U+1F600 gives 0xF600, hence D83D
      // and DE00.
      const std::uint32_t offset = static_cast<std::uint32_t>(value) - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    }
  }
  return out;
}

std::u32string codePointsOfUTF16(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u)));
      // Skips the low half just consumed, which would otherwise be read again as a lone surrogate.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Only this unit is replaced; the next is judged on its own, so D83D 0041 gives U+FFFD and
      // then "A".
      out.push_back(U'\uFFFD');
    } else {
      out.push_back(static_cast<char32_t>(unit));
    }
  }
  return out;
}

}  // namespace vesk::runtime
