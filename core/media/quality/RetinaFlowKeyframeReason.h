#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// Why a key frame is advised: a still picture should be refreshed in full, or the change
// measurement was unreliable and the picture may have drifted.
enum class RetinaFlowKeyframeReason {
  settledContent,
  dirtyMetadataRecovery,
};

template <>
struct StringEnumCases<RetinaFlowKeyframeReason> {
  static constexpr std::array<std::string_view, 2> names{"settledContent", "dirtyMetadataRecovery"};
};

}  // namespace vesk::media
