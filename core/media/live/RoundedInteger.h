#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vesk::media {

// Rounds to the nearest integer with halves away from zero. Values outside the signed 64-bit
// range saturate at its ends instead of converting to an undefined result; NaN gives 0.
inline std::int64_t roundedInt64(double value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) {
    return 0;
  }
  const double rounded = std::round(value);
  if (rounded >= kTwoTo63) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (rounded < -kTwoTo63) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(rounded);
}

}  // namespace vesk::media
