#pragma once

#include <cstdint>

#include "core/media/live/VideoDegradationPolicy.h"
#include "core/media/live/VideoPixelSize.h"
#include "core/media/live/VideoStreamProfile.h"

namespace vesk::media {

// How one display is captured and encoded: the size, the frame-rate ceiling, the capture queue
// depth, the three encoder bit rates (bits per second) and what to give up under pressure.
// Callers detect a change by comparing plans.
struct VideoStreamPlan {
  VideoStreamProfile profile = VideoStreamProfile::balanced;
  VideoPixelSize captureSize;
  std::int64_t maximumFPS = 0;
  std::int64_t queueDepth = 0;
  std::int64_t minimumBitrateBps = 0;
  std::int64_t startingBitrateBps = 0;
  std::int64_t maximumBitrateBps = 0;
  VideoDegradationPolicy degradationPolicy = VideoDegradationPolicy::maintainResolution;

  friend constexpr bool operator==(const VideoStreamPlan&, const VideoStreamPlan&) = default;
};

}  // namespace vesk::media
