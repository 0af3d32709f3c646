#pragma once

#include <cstdint>
#include <optional>

#include "core/media/live/VideoReceiverLimits.h"
#include "core/media/live/VideoStreamPlan.h"
#include "core/media/live/VideoStreamProfile.h"
#include "core/media/live/VideoViewport.h"

namespace vesk::media {

// Turns a quality profile, the display's pixel size, the iPad's viewport and its receiver limits
// into a stream plan. Pure and stateless; it never fails.
namespace VideoStreamPlanner {

// The largest side that a viewport or a receiver limit may impose.
inline constexpr std::int64_t maximumDimension = 4096;

// The capture size is the source scaled down (never up, aspect ratio kept) into the profile's
// box, then into the receiver limits when all three of them are at least 1; every side comes out
// even and at least 2. The limits may also lower the frame rate, never the bit rates.
VideoStreamPlan plan(VideoStreamProfile profile, std::int64_t sourceWidth, std::int64_t sourceHeight,
                     const std::optional<VideoViewport>& viewport = std::nullopt,
                     const std::optional<VideoReceiverLimits>& limits = std::nullopt);

// Scales `size` down into `box` with its aspect ratio kept (never up); each side is rounded with
// halves away from zero, raised to at least 2 and made even. Both inputs have sides of at least 2.
VideoPixelSize fit(VideoPixelSize size, VideoPixelSize box);

}  // namespace VideoStreamPlanner
}  // namespace vesk::media
