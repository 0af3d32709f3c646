#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// Why an observability report was made: its interval ran out, the content state changed, or
// RetinaFlow was stopped or reconfigured.
enum class RetinaFlowObservabilityTrigger {
  periodic,
  stateTransition,
  deactivation,
};

template <>
struct StringEnumCases<RetinaFlowObservabilityTrigger> {
  static constexpr std::array<std::string_view, 3> names{"periodic", "stateTransition", "deactivation"};
};

}  // namespace vesk::media
