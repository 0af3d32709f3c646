#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// What the encoder's average quantiser says about picture quality: `low` leaves room to spare
// bits, `high` asks for more.
enum class RetinaFlowQualityPressure {
  low,
  nominal,
  high,
};

template <>
struct StringEnumCases<RetinaFlowQualityPressure> {
  static constexpr std::array<std::string_view, 3> names{"low", "nominal", "high"};
};

}  // namespace vesk::media
