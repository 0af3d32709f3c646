#pragma once

#include <algorithm>
#include <cstdint>

#include "core/media/live/VideoStreamProfile.h"

namespace vesk::media {

// Frame rates of capture and delivery.
namespace ProductVideoCadence {

// 60 when `framesPerSecond` is 0 or below, otherwise at most 120.
constexpr std::int64_t normalizedFramesPerSecond(std::int64_t framesPerSecond) {
  return framesPerSecond <= 0 ? 60 : std::min<std::int64_t>(framesPerSecond, 120);
}

// The retina profile at 60 frames per second captures at twice the rate and delivers through the
// pacer at 60, so that every delivered frame is the freshest one; nothing else is paced.
constexpr bool usesPacedDelivery(VideoStreamProfile profile, std::int64_t framesPerSecond) {
  return profile == VideoStreamProfile::retina && framesPerSecond == 60;
}

constexpr std::int64_t captureFramesPerSecond(VideoStreamProfile profile, std::int64_t framesPerSecond) {
  return usesPacedDelivery(profile, framesPerSecond) ? 120 : framesPerSecond;
}

}  // namespace ProductVideoCadence
}  // namespace vesk::media
