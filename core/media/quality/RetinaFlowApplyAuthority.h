#pragma once

#include <cstdint>
#include <optional>

#include "core/media/live/FusionRetinaFlowMode.h"
#include "core/media/quality/RetinaFlowApplyAuthorityReason.h"
#include "core/media/quality/RetinaFlowDecision.h"
#include "core/media/live/VideoStreamPlan.h"

namespace vesk::media {

// What RetinaFlow may do under one accepted adaptive-fusion decision: the mode it may use, the
// ceiling for its total bit rate (always within 100,000 ... 28,000,000) and the reasons, stamped
// with the decision's generations and sequence.
struct RetinaFlowApplyAuthority {
  std::uint64_t lifecycleGeneration = 0;
  std::uint64_t configurationGeneration = 0;
  std::uint64_t sequence = 0;
  FusionRetinaFlowMode requestedMode = FusionRetinaFlowMode::off;
  FusionRetinaFlowMode effectiveMode = FusionRetinaFlowMode::off;
  std::int64_t maximumTotalBitrateBps = 0;
  RetinaFlowApplyAuthorityReasons reasons{};

  friend bool operator==(const RetinaFlowApplyAuthority&, const RetinaFlowApplyAuthority&) = default;
};

// The plan to encode with for one RetinaFlow decision while RetinaFlow is applied: the baseline
// plan with its frame rate and bit rates lowered to the decision's ceilings (never raised, never
// above 28,000,000 bps). None unless both the authority's effective mode and the configured
// RetinaFlow media mode are `active` and the baseline is a `retina` plan. The caller skips a plan
// equal to the one already applied.
std::optional<VideoStreamPlan> retinaFlowAppliedPlan(FusionRetinaFlowMode effectiveMode,
                                                     FusionRetinaFlowMode configuredMode,
                                                     const VideoStreamPlan& baseline,
                                                     const RetinaFlowDecision& decision);

}  // namespace vesk::media
