#pragma once

#include <cstdint>

#include "core/media/live/VideoPixelSize.h"

namespace vesk::media {

// The largest frame and frame rate the iPad wants to receive.
struct VideoReceiverLimits {
  static const VideoReceiverLimits hd720At30;   // 1280 × 720 at 30 frames per second
  static const VideoReceiverLimits uhd2160At60;  // 3840 × 2160 at 60 frames per second

  VideoPixelSize maximumSize;
  std::int64_t maximumFPS = 0;

  friend constexpr bool operator==(const VideoReceiverLimits&, const VideoReceiverLimits&) = default;
};

inline constexpr VideoReceiverLimits VideoReceiverLimits::hd720At30{VideoPixelSize{1280, 720}, 30};
inline constexpr VideoReceiverLimits VideoReceiverLimits::uhd2160At60{VideoPixelSize{3840, 2160}, 60};

}  // namespace vesk::media
