#pragma once

#include <cstdint>
#include <limits>

namespace vesk::qualification {

inline constexpr std::uint64_t kSaturatedCount = std::numeric_limits<std::uint64_t>::max();

// Adds `amount` to `counter`, stopping at the largest value instead of wrapping. Returns false
// when the sum did not fit, so the caller can record that its figures are no longer exact.
[[nodiscard]] inline bool saturatingAdd(std::uint64_t& counter, std::uint64_t amount) {
  if (counter > kSaturatedCount - amount) {
    counter = kSaturatedCount;
    return false;
  }
  counter += amount;
  return true;
}

// Adds 1 unless the counter already holds the largest value; false in that case.
[[nodiscard]] inline bool saturatingIncrement(std::uint64_t& counter) { return saturatingAdd(counter, 1); }

}  // namespace vesk::qualification
