#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

// Maps the system's thermal state 0 ... 3 to the cases in order; anything above 3 is `critical`.
constexpr FusionThermalPressure fusionThermalPressureFromSystemState(std::uint64_t systemState) {
  return systemState >= 3 ? FusionThermalPressure::critical : static_cast<FusionThermalPressure>(systemState);
}

}  // namespace vesk::media
