#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/media/quality/RetinaFlowActivity.h"
#include "core/media/quality/RetinaFlowNetworkSample.h"
#include "core/media/quality/RetinaFlowPixelRect.h"
#include "core/media/quality/RetinaFlowSampleKind.h"
#include "core/media/live/VideoPixelSize.h"

namespace vesk::media {

// The GPU luma analysis of one frame; each figure is meaningful in 0 ... 1.
struct RetinaFlowVisualChangeSample {
  double changedFraction = 0;
  double edgeEnergyDelta = 0;
  double confidence = 0;

  friend bool operator==(const RetinaFlowVisualChangeSample&, const RetinaFlowVisualChangeSample&) = default;
};

// One input of the RetinaFlow policy. `dirtyRects` absent means the capture gave no
// dirty-rectangle information for the frame (an empty list means nothing changed).
struct RetinaFlowSample {
  std::uint64_t monotonicMicros = 0;
  RetinaFlowSampleKind kind = RetinaFlowSampleKind::capturedFrame;
  VideoPixelSize frameSize{};
  std::optional<std::vector<RetinaFlowPixelRect>> dirtyRects = std::nullopt;
  std::optional<RetinaFlowVisualChangeSample> visualChange = std::nullopt;
  RetinaFlowActivity activity{};
  RetinaFlowNetworkSample network{};

  friend bool operator==(const RetinaFlowSample&, const RetinaFlowSample&) = default;
};

}  // namespace vesk::media
