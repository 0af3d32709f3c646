#pragma once

#include <cstdint>
#include <set>

#include "core/media/live/FusionFallbackReason.h"
#include "core/media/live/FusionMotionCodec.h"
#include "core/media/live/FusionRetinaFlowMode.h"
#include "core/media/live/VideoStreamProfile.h"

namespace vesk::media {

// Every reason that held a feature back in one decision; ordered by case, so two sets with the
// same members are equal whatever order they were inserted in.
using FusionFallbackReasons = std::set<FusionFallbackReason>;

// One output of the adaptive-fusion policy: the stream profile, codec and features it would use,
// the bit rates it grants, and why it fell short of the experimental features.
struct AdaptiveFusionDecision {
  VideoStreamProfile videoProfile = VideoStreamProfile::balanced;
  FusionMotionCodec motionCodec = FusionMotionCodec::stockH264;
  bool fastLaneEnabled = false;
  FusionRetinaFlowMode retinaFlowMode = FusionRetinaFlowMode::off;
  bool detailEnabled = false;
  std::int64_t detailMaximumBitrateBps = 0;   // granted to the detail plane
  std::int64_t maximumTotalBitrateBps = 0;    // ceiling for video and detail together
  FusionFallbackReasons fallbackReasons{};

  bool usesRetinaFlow() const { return retinaFlowMode != FusionRetinaFlowMode::off; }
  bool appliesRetinaFlow() const { return retinaFlowMode == FusionRetinaFlowMode::active; }

  friend bool operator==(const AdaptiveFusionDecision&, const AdaptiveFusionDecision&) = default;
};

}  // namespace vesk::media
