#pragma once

#include <cstdint>
#include <optional>

#include "core/media/quality/RetinaFlowChangeSignalSource.h"
#include "core/media/quality/RetinaFlowDirtyMetadataHealth.h"
#include "core/media/quality/RetinaFlowFallbackReason.h"
#include "core/media/quality/RetinaFlowKeyframeReason.h"
#include "core/media/live/RetinaFlowNetworkPressure.h"
#include "core/media/quality/RetinaFlowQualityPressure.h"
#include "core/media/live/RetinaFlowState.h"

namespace vesk::media {

// One output of the RetinaFlow policy: the content state, how it was measured, the ceilings for
// the encoder, and a key-frame advisory (`keyframeRequest`) or the reason a due key frame was
// held back by the minimum interval (`keyframeCooldownReason`).
struct RetinaFlowDecision {
  RetinaFlowState state = RetinaFlowState::motion;
  RetinaFlowDirtyMetadataHealth dirtyMetadataHealth = RetinaFlowDirtyMetadataHealth::missing;
  std::optional<double> dirtyRatio = std::nullopt;
  RetinaFlowChangeSignalSource changeSignalSource = RetinaFlowChangeSignalSource::unavailable;
  std::optional<double> effectiveChangedRatio = std::nullopt;
  std::int64_t consecutiveUnhealthyDirtyFrames = 0;
  std::optional<RetinaFlowFallbackReason> fallbackReason = std::nullopt;
  RetinaFlowNetworkPressure networkPressure = RetinaFlowNetworkPressure::normal;
  RetinaFlowQualityPressure qualityPressure = RetinaFlowQualityPressure::nominal;
  std::int64_t maximumFPS = 0;
  std::int64_t baseVideoMaximumBitrateBps = 0;
  std::int64_t detailMaximumBitrateBps = 0;
  std::int64_t totalMaximumBitrateBps = 0;
  std::optional<RetinaFlowKeyframeReason> keyframeRequest = std::nullopt;
  std::optional<RetinaFlowKeyframeReason> keyframeCooldownReason = std::nullopt;

  friend bool operator==(const RetinaFlowDecision&, const RetinaFlowDecision&) = default;
};

}  // namespace vesk::media
