#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::runtime {

// Strict UTF-8, as every reader of outside text in the host checks it: no overlong forms, no
// surrogates (U+D800..U+DFFF), nothing above U+10FFFF, no sequence cut short.

// The length (1 to 4) of the well-formed sequence that starts at `text[index]`, or 0 where none
// does. `index` is below `text.size()`.
std::size_t utf8SequenceLength(std::string_view text, std::size_t index);

// True when all of `text` is well-formed UTF-8 (the empty text is).
bool isValidUTF8(std::string_view text);

// The code points of `text`; none unless all of it is well-formed UTF-8.
std::optional<std::u32string> decodeUTF8(std::string_view text);

// The UTF-16 units of `text`; none unless all of it is well-formed UTF-8.
std::optional<std::u16string> utf16FromUTF8(std::string_view text);

// The code points of UTF-16 `text`; a surrogate without its other half becomes U+FFFD.
std::u32string codePointsOfUTF16(std::u16string_view text);

}  // namespace vesk::runtime
