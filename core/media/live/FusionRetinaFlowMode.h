#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// RetinaFlow not run (`off`), run and only observed (`shadow`), or run and applied (`active`).
enum class FusionRetinaFlowMode {
  off,
  shadow,
  active,
};

template <>
struct StringEnumCases<FusionRetinaFlowMode> {
  static constexpr std::array<std::string_view, 3> names{"off", "shadow", "active"};
};

}  // namespace vesk::media
