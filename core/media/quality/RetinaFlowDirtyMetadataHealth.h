#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// How far the dirty rectangles reported for a frame can be trusted: usable (`valid`), not given
// (`missing`), or impossible for the frame (`contradictory`).
enum class RetinaFlowDirtyMetadataHealth {
  valid,
  missing,
  contradictory,
};

template <>
struct StringEnumCases<RetinaFlowDirtyMetadataHealth> {
  static constexpr std::array<std::string_view, 3> names{"valid", "missing", "contradictory"};
};

}  // namespace vesk::media
