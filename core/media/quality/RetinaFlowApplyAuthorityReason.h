#pragma once

#include <array>
#include <set>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// Why RetinaFlow was allowed the mode it got.
enum class RetinaFlowApplyAuthorityReason {
  requestedOff,
  requestedShadow,
  healthyGatePassed,
  stabilizing,
  invalidTelemetry,
  connectionRecovery,
  thermalPressure,
  networkPressure,
  featureUnavailable,
};

template <>
struct StringEnumCases<RetinaFlowApplyAuthorityReason> {
  static constexpr std::array<std::string_view, 9> names{
      "requestedOff",       "requestedShadow", "healthyGatePassed", "stabilizing",       "invalidTelemetry",
      "connectionRecovery", "thermalPressure", "networkPressure",   "featureUnavailable"};
};

// Ordered by case, so two sets with the same members are equal whatever the insertion order.
using RetinaFlowApplyAuthorityReasons = std::set<RetinaFlowApplyAuthorityReason>;

}  // namespace vesk::media
