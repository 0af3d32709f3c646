#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::pad {

// The host takes committed text in messages of at most this many UTF-16 units.
inline constexpr std::size_t kMaximumCommittedTextUnits = 256;

// `text` (UTF-8) cut into the committed-text messages that carry it: each at most 256 UTF-16
// units, cut only between characters, in order; their concatenation is `text`. Empty for an
// empty or ill-formed text (the host would refuse it).
std::vector<std::string> committedTextPieces(std::string_view text);

}  // namespace vesk::pad
