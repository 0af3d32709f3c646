#pragma once

#include <cstdint>

namespace vesk::platform::compression::detail {

// One step of a parsed input: `literals` bytes copied as they are, then `matchLength` bytes
// repeated from `distance` bytes back (no match when `matchLength` is 0). The block writers turn
// it into their own instructions, splitting lengths their format cannot carry in one piece.
struct LZFSESequence {
  std::uint32_t literals = 0;
  std::uint32_t matchLength = 0;
  std::uint32_t distance = 0;
};

}  // namespace vesk::platform::compression::detail
