#pragma once

#include <cstdint>

namespace vesk::media {

// Two small product-wide multipliers: a preference value selects a doubled setting when it holds
// its marker value, the single setting otherwise.
namespace ProductPreferencePolicy {

inline constexpr std::int64_t baseMultiplier = 1;

constexpr std::int64_t multiplierWhenThree(std::int64_t value) { return value == 3 ? 2 : baseMultiplier; }
constexpr std::int64_t multiplierWhenTwo(std::int64_t value) { return value == 2 ? 2 : baseMultiplier; }

}  // namespace ProductPreferencePolicy
}  // namespace vesk::media
