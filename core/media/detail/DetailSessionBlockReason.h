#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/media/live/StringEnum.h"

namespace vesk::media {

// Why the detail plane may not run now. Raw values are the case names; the declaration order is
// the order of `allCases`.
enum class DetailSessionBlockReason {
  featureDisabled,
  localCapabilityMissing,
  peerCapabilityMissing,
  sessionUnavailable,
  retinaFlowInactive,
  contentInMotion,
  inputActive,
  networkPressure,
  thermalPressure,
  atlasBudgetExceeded,
  temporalFenceUnavailable,
};

template <>
struct StringEnumCases<DetailSessionBlockReason> {
  static constexpr std::array<std::string_view, 11> names{
      "featureDisabled",    "localCapabilityMissing", "peerCapabilityMissing", "sessionUnavailable",
      "retinaFlowInactive", "contentInMotion",        "inputActive",           "networkPressure",
      "thermalPressure",    "atlasBudgetExceeded",    "temporalFenceUnavailable"};
};

}  // namespace vesk::media

// Reasons hash by their raw value and are collected in sets.
template <>
struct std::hash<vesk::media::DetailSessionBlockReason> {
  std::size_t operator()(vesk::media::DetailSessionBlockReason reason) const noexcept {
    return std::hash<std::string_view>()(vesk::media::rawValue(reason));
  }
};
