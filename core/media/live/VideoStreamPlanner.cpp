/*
 * Works out a stream plan by shrinking twice: the source is fitted into the profile's box, and
 * that result is fitted again into the receiver limits. The profile selects one set of constants,
 * which also supplies the frame-rate ceiling, the queue depth and the bit rates. Sides are raised
 * to at least 2 before each fitting, because the scaling divides by them. No state is kept, so
 * equal inputs give equal plans.
 */
#include "core/media/live/VideoStreamPlanner.h"

#include <algorithm>

#include "core/media/live/RoundedInteger.h"

namespace vesk::media::VideoStreamPlanner {
namespace {

constexpr VideoPixelSize kDefaultBox{1920, 1920};

struct ProfileConstants {
  VideoPixelSize box;
  std::int64_t maximumFPS;
  std::int64_t queueDepth;
  std::int64_t minimumBitrateBps;
  std::int64_t startingBitrateBps;
  std::int64_t maximumBitrateBps;
  VideoDegradationPolicy degradationPolicy;
};

ProfileConstants constantsFor(VideoStreamProfile profile, const std::optional<VideoViewport>& viewport) {
  switch (profile) {
    case VideoStreamProfile::balanced:
      return {kDefaultBox, 60, 3, 1'500'000, 7'000'000, 12'000'000, VideoDegradationPolicy::maintainResolution};
    case VideoStreamProfile::retina: {
      // Retina matches the iPad's own pixels when it told us its viewport.
      auto box = kDefaultBox;
      if (viewport) {
        // Tiny viewports can be present yet round to 0 pixels, such as 1 point at scale 0.4; the
        // default box then stays.
        if (const auto pixels = viewport->pixelSize(); pixels && pixels->isValid()) {
          box = *pixels;
        }
      }
      return {box, 60, 2, 4'000'000, 10'000'000, 28'000'000, VideoDegradationPolicy::maintainResolution};
    }
    case VideoStreamProfile::lowLatency:
      return {{1600, 1600}, 60, 2, 1'000'000, 6'000'000, 10'000'000, VideoDegradationPolicy::maintainFramerate};
    case VideoStreamProfile::nativeExperimental:
      return {{4096, 4096}, 30, 3, 8'000'000, 24'000'000, 40'000'000, VideoDegradationPolicy::maintainResolution};
  }
  // Reached only by a value outside the four enumerators, such as one made by a cast. It recurses
  // once, since balanced returns from the switch.
  return constantsFor(VideoStreamProfile::balanced, viewport);
}

// Clearing the lowest bit rounds an odd side down, so 1039 becomes 1038. The floor of 2 is applied
// first, because 1 would otherwise become 0.
std::int64_t evenAtLeastTwo(std::int64_t side) { return std::max<std::int64_t>(side, 2) & ~std::int64_t{1}; }

}  // namespace

VideoPixelSize fit(VideoPixelSize size, VideoPixelSize box) {
  const double width = static_cast<double>(size.width);
  const double height = static_cast<double>(size.height);
  const double sx = static_cast<double>(box.width) / width;
  const double sy = static_cast<double>(box.height) / height;
  // The smaller ratio makes both sides fit. For 3840 × 2160 in a 1920 × 1920 box the ratios are
  // 0.5 and about 0.89, so 0.5 gives 1920 × 1080.
  const double scale = std::min({sx, sy, 1.0});
  return VideoPixelSize{evenAtLeastTwo(roundedInt64(scale * width)), evenAtLeastTwo(roundedInt64(scale * height))};
}

VideoStreamPlan plan(VideoStreamProfile profile, std::int64_t sourceWidth, std::int64_t sourceHeight,
                     const std::optional<VideoViewport>& viewport, const std::optional<VideoReceiverLimits>& limits) {
  const VideoPixelSize source{std::max<std::int64_t>(sourceWidth, 2), std::max<std::int64_t>(sourceHeight, 2)};
  const auto constants = constantsFor(profile, viewport);
  const VideoPixelSize box{std::clamp<std::int64_t>(constants.box.width, 2, maximumDimension),
                           std::clamp<std::int64_t>(constants.box.height, 2, maximumDimension)};

  auto captureSize = fit(source, box);
  auto maximumFPS = constants.maximumFPS;

  if (limits && limits->maximumSize.width >= 1 && limits->maximumSize.height >= 1 && limits->maximumFPS >= 1) {
    const auto limitSide = [](std::int64_t side) { return std::clamp<std::int64_t>(side, 2, maximumDimension); };
    const auto a = limitSide(limits->maximumSize.width);
    const auto b = limitSide(limits->maximumSize.height);
    const auto shorter = std::min(a, b);
    const auto longer = std::max(a, b);
    // The limits describe the iPad's screen in either orientation: turn them to match the capture.
    const VideoPixelSize limitBox = captureSize.width < captureSize.height ? VideoPixelSize{shorter, longer}
                                                                           : VideoPixelSize{longer, shorter};
    // Starts from the fitted size, not the source, so the profile's box still bounds the result. A
    // 1080 × 1920 capture under 1280 × 720 limits gets a 720 × 1280 box and ends at 720 × 1280.
    captureSize = fit(captureSize, limitBox);
    maximumFPS = std::min(maximumFPS, limits->maximumFPS);
  }

  return VideoStreamPlan{
      .profile = profile,
      .captureSize = captureSize,
      .maximumFPS = maximumFPS,
      .queueDepth = constants.queueDepth,
      .minimumBitrateBps = constants.minimumBitrateBps,
      .startingBitrateBps = constants.startingBitrateBps,
      .maximumBitrateBps = constants.maximumBitrateBps,
      .degradationPolicy = constants.degradationPolicy,
  };
}

}  // namespace vesk::media::VideoStreamPlanner
