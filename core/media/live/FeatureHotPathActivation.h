#pragma once

#include "core/media/live/FusionFeatures.h"

namespace vesk::media {

// The two per-frame switches that the capture and input paths test instead of the whole feature
// set: sample frames for RetinaFlow's luma analysis, and keep the latest full-resolution frame for
// detail-plane snapshots. Other features need no per-frame work and are ignored.
struct FeatureHotPathActivation {
  bool samplesRetinaFlowCapture = false;
  bool retainsDetailFrames = false;

  constexpr FeatureHotPathActivation() = default;
  constexpr FeatureHotPathActivation(bool samplesRetinaFlowCapture, bool retainsDetailFrames)
      : samplesRetinaFlowCapture(samplesRetinaFlowCapture), retainsDetailFrames(retainsDetailFrames) {}
  constexpr explicit FeatureHotPathActivation(FusionFeatures features)
      : samplesRetinaFlowCapture(features.contains(FusionFeatures::retinaFlow)),
        retainsDetailFrames(features.contains(FusionFeatures::detail)) {}

  constexpr bool anyActive() const { return samplesRetinaFlowCapture || retainsDetailFrames; }

  friend constexpr bool operator==(const FeatureHotPathActivation&, const FeatureHotPathActivation&) = default;
};

}  // namespace vesk::media
