#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// Why RetinaFlow does not trust its change measurement.
enum class RetinaFlowFallbackReason {
  dirtyMetadataUnreliable,
  nonMonotonicTimestamp,
};

template <>
struct StringEnumCases<RetinaFlowFallbackReason> {
  static constexpr std::array<std::string_view, 2> names{"dirtyMetadataUnreliable", "nonMonotonicTimestamp"};
};

}  // namespace vesk::media
