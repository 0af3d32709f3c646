#pragma once

#include <cstdint>
#include <limits>

namespace vesk::session {

// Successor of a generation token whose tokens must never be 0: 0 and the largest value both
// advance to 1, everything else to the next number. A token of 0 therefore never matches, and a
// counter that wraps cannot hand out the "never issued" value.
constexpr std::uint64_t nextGeneration(std::uint64_t generation) {
  return (generation == 0 || generation == std::numeric_limits<std::uint64_t>::max()) ? 1 : generation + 1;
}

}  // namespace vesk::session
