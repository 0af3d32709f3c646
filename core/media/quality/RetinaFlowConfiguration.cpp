/*
 * Brings raw tuning values into range once, in the constructor, so that readers of the getters
 * need no range checks of their own. Ratios go through a helper that also replaces non-finite
 * input.
 */
#include "core/media/quality/RetinaFlowConfiguration.h"

#include <algorithm>
#include <cmath>

namespace vesk::media {

namespace {

// Finiteness is tested first because `std::clamp` would hand a NaN back unchanged. Infinity also
// takes the default, not the upper bound.
double clampRatio(double value, double whenNotFinite, double upper) {
  return std::isfinite(value) ? std::clamp(value, 0.0, upper) : whenNotFinite;
}

}  // namespace

RetinaFlowConfiguration::RetinaFlowConfiguration(
    std::int64_t receiverMaximumFPS, std::int64_t maximumTotalBitrateBps, double motionDirtyRatio,
    double settlingDirtyRatio, std::uint64_t stillnessMicros, std::int64_t continuousMotionFrameThreshold,
    std::uint64_t activityMotionHoldMicros, std::int64_t unhealthyDirtyFrameLimit,
    std::uint64_t minimumKeyframeIntervalMicros, std::int64_t maximumDirtyRectCount,
    double minimumVisualChangeConfidence, double visualEdgeEnergyAmplification)
    : receiverMaximumFPS_(std::clamp<std::int64_t>(receiverMaximumFPS, 1, maximumFPSLimit)),
      maximumTotalBitrateBps_(std::clamp<std::int64_t>(maximumTotalBitrateBps, 100'000, maximumTotalBitrateLimitBps)),
      motionDirtyRatio_(clampRatio(motionDirtyRatio, 0.12, 1.0)),
      settlingDirtyRatio_(std::min(clampRatio(settlingDirtyRatio, 0.002, 1.0), motionDirtyRatio_)),
      stillnessMicros_(std::max<std::uint64_t>(stillnessMicros, 1)),
      continuousMotionFrameThreshold_(std::clamp<std::int64_t>(continuousMotionFrameThreshold, 2, 8)),
      activityMotionHoldMicros_(std::min<std::uint64_t>(activityMotionHoldMicros, 1'000'000)),
      unhealthyDirtyFrameLimit_(std::max<std::int64_t>(unhealthyDirtyFrameLimit, 1)),
      minimumKeyframeIntervalMicros_(minimumKeyframeIntervalMicros),
      maximumDirtyRectCount_(std::max<std::int64_t>(maximumDirtyRectCount, 1)),
      minimumVisualChangeConfidence_(clampRatio(minimumVisualChangeConfidence, 0.8, 1.0)),
      visualEdgeEnergyAmplification_(clampRatio(visualEdgeEnergyAmplification, 4.0, 16.0)) {}

}  // namespace vesk::media
