/*
 * Copies text one UTF-8 sequence at a time, swapping malformed bytes and terminal-steering code
 * points for printable escapes. utf8SequenceLength sets the boundaries, so decode gets only whole,
 * well-formed sequences and checks nothing itself.
 */
#include "core/runtime/TerminalSafeText.h"

#include <cstdint>

#include "core/runtime/UTF8.h"

namespace vesk::runtime {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Joins the payload bits of one sequence: E2 80 AE gives 0x2000 | 0 | 0x2E, which is U+202E.
char32_t decode(std::string_view sequence) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(sequence[k])); };
  switch (sequence.size()) {
    case 1: return byte(0);
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

bool mustEscape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendByteEscape(std::string& out, std::uint8_t byte) {
  out.append("\\x").push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

}  // namespace

std::string terminalSafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      appendByteEscape(out, static_cast<std::uint8_t>(text[i]));
      // Advances by one byte only, so a valid character right after a bad byte survives: C3 28
      // becomes "\xc3(".
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    i += length;
    const char32_t c = decode(sequence);
    if (!mustEscape(c)) {
      out.append(sequence);
    } else if (c < 0x80) {
      appendByteEscape(out, static_cast<std::uint8_t>(c));
    } else {
      // Four digits are enough because mustEscape matches nothing above U+2069.
      out.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    }
  }
  return out;
}

}  // namespace vesk::runtime
