#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// Where the change measurement of a frame came from: its dirty rectangles, the GPU luma analysis
// when the rectangles cannot be trusted, or nowhere.
enum class RetinaFlowChangeSignalSource {
  dirtyMetadata,
  gpuLumaFallback,
  unavailable,
};

template <>
struct StringEnumCases<RetinaFlowChangeSignalSource> {
  static constexpr std::array<std::string_view, 3> names{"dirtyMetadata", "gpuLumaFallback", "unavailable"};
};

}  // namespace vesk::media
