#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace vesk::media {

// A bit rate from the statistics (an optional double) as a whole number: none when the value is
// absent, not finite, at most 0 or at least 2^63, where no estimate is better than a made-up one
// or an undefined conversion; otherwise the value truncated toward zero.
inline std::optional<std::int64_t> positiveIntFromOptionalDouble(std::optional<double> value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!value || !std::isfinite(*value) || *value <= 0 || *value >= kTwoTo63) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

}  // namespace vesk::media
