#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// How hard the network pushes back on the video, from the latest statistics.
enum class RetinaFlowNetworkPressure {
  normal,
  constrained,
  severe,
};

template <>
struct StringEnumCases<RetinaFlowNetworkPressure> {
  static constexpr std::array<std::string_view, 3> names{"normal", "constrained", "severe"};
};

}  // namespace vesk::media
