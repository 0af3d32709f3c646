/*
 * Names the causes that a fusion decision can report, and ties each to its text form.
 */
#pragma once

#include <array>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// Why a fusion decision falls short of the experimental features.
enum class FusionFallbackReason {
  featureDisabled,
  peerUnsupported,
  hardwareUnsupported,
  codecUnhealthy,
  detailUnhealthy,
  networkPressure,
  thermalPressure,
  connectionRecovery,
  invalidTelemetry,
  stabilizing,
};

template <>
struct StringEnumCases<FusionFallbackReason> {
  // Names stand in the order of the enumerators, one for each; a new case needs its name at the
  // same position and a larger array size.
  static constexpr std::array<std::string_view, 10> names{"featureDisabled", "peerUnsupported", "hardwareUnsupported", "codecUnhealthy", "detailUnhealthy", "networkPressure", "thermalPressure", "connectionRecovery", "invalidTelemetry", "stabilizing"};
};

}  // namespace vesk::media
