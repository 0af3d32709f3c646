#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/media/quality/RetinaFlowDirtyMetadataHealth.h"
#include "core/media/live/RetinaFlowNetworkPressure.h"
#include "core/media/quality/RetinaFlowNetworkSample.h"
#include "core/media/quality/RetinaFlowPixelRect.h"

namespace vesk::media {

// The judgement of one frame's dirty rectangles: the health, and the changed fraction of the
// frame (0 ... 1), present exactly when the health is `valid`.
struct RetinaFlowCoverage {
  RetinaFlowDirtyMetadataHealth health = RetinaFlowDirtyMetadataHealth::missing;
  std::optional<double> dirtyRatio;

  friend bool operator==(const RetinaFlowCoverage&, const RetinaFlowCoverage&) = default;
};

// Judges the dirty rectangles of a `frameWidth` × `frameHeight` frame. The changed area is the
// union of the rectangles, so overlapping parts count once. Rectangles outside the frame, empty
// ones, more than `maximumDirtyRectCount` of them, or a frame without area make the result
// `contradictory`; an absent list is `missing`; an empty list is `valid` with ratio 0.
RetinaFlowCoverage analyzeRetinaFlowDirtyRects(const std::optional<std::vector<RetinaFlowPixelRect>>& dirtyRects,
                                               std::int64_t frameWidth, std::int64_t frameHeight,
                                               std::int64_t maximumDirtyRectCount);

// Classifies a network sample: `severe` when any signal is past its severe threshold, else
// `constrained` when any is past its constrained one, else `normal`. Absent, non-finite or
// negative figures and estimates below 1 do not count.
RetinaFlowNetworkPressure retinaFlowNetworkPressure(const RetinaFlowNetworkSample& sample);

}  // namespace vesk::media
