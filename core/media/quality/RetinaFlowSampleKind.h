#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// What prompted a RetinaFlow evaluation: a captured frame, remote input, or a new network sample
// (which lets a still picture settle without new frames).
enum class RetinaFlowSampleKind {
  capturedFrame,
  activityPulse,
  settlingTimer,
};

template <>
struct StringEnumCases<RetinaFlowSampleKind> {
  static constexpr std::array<std::string_view, 3> names{"capturedFrame", "activityPulse", "settlingTimer"};
};

}  // namespace vesk::media
