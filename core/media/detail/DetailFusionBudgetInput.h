#pragma once

#include <cstdint>
#include <optional>

#include "core/media/live/FusionThermalPressure.h"
#include "core/media/live/RetinaFlowNetworkPressure.h"
#include "core/media/live/RetinaFlowState.h"

namespace vesk::media {

// The session's conditions that decide the detail budget. Equal when all fields are (an absent
// estimate equals only an absent estimate).
struct DetailFusionBudgetInput {
  std::optional<std::int64_t> estimatedAvailableBitrateBps;  // absent when statistics have none
  std::int64_t baseVideoBitrateBps = 0;
  RetinaFlowState contentState = RetinaFlowState::motion;
  bool inputActive = false;
  RetinaFlowNetworkPressure networkPressure = RetinaFlowNetworkPressure::normal;
  FusionThermalPressure thermalPressure = FusionThermalPressure::nominal;

  friend bool operator==(const DetailFusionBudgetInput&, const DetailFusionBudgetInput&) = default;
};

}  // namespace vesk::media
