#pragma once

#include <array>
#include <concepts>
#include <string_view>
#include <type_traits>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// The computer's thermal state, from no pressure to the point where the system throttles hard.
enum class FusionThermalPressure {
  nominal,
  fair,
  serious,
  critical,
};

template <>
struct StringEnumCases<FusionThermalPressure> {
  static constexpr std::array<std::string_view, 4> names{"nominal", "fair", "serious", "critical"};
};

// Maps the system's thermal state 0 ... 3 to the cases in order; anything above 3 is `critical`
// and, for a signed state, anything below 0 `nominal`.
template <std::integral State>
constexpr FusionThermalPressure fusionThermalPressureFromSystemState(State systemState) {
  if constexpr (std::is_signed_v<State>) {
    if (systemState < 0) return FusionThermalPressure::nominal;
  }
  return static_cast<std::make_unsigned_t<State>>(systemState) >= 3 ? FusionThermalPressure::critical
                                                                      : static_cast<FusionThermalPressure>(systemState);
}

}  // namespace vesk::media
