#pragma once

#include <cstddef>
#include <string_view>

namespace vesk::wire {

// Text measures used by validation. They read the bytes in place and never copy them.

// True for a Unicode scalar of general category Cc (control) or Cf (format), as of Unicode 15.0:
// line feed, zero-width joiner, bidirectional controls, byte-order mark, tag characters...
bool isControlOrFormatScalar(char32_t scalar);

// True when `text` is well-formed UTF-8 without any scalar of category Cc or Cf.
bool isFreeOfControlCharacters(std::string_view text);

// Number of UTF-16 code units well-formed UTF-8 `text` takes: one per scalar, two for scalars
// above U+FFFF. It reads one byte at a time without decoding, so malformed text is counted by its
// lead bytes only; a caller bounding untrusted text also bounds its bytes (well-formed text never
// has more than three bytes per unit).
std::size_t utf16Length(std::string_view text);

}  // namespace vesk::wire
