/*
 * Checks how a source size, a stream profile, an optional viewport and optional receiver limits
 * become a capture plan. The profile supplies a size box, frame rate, queue depth and bit rates;
 * for retina a usable viewport replaces the box. The source is then fitted into the box without
 * being enlarged, and receiver limits may shrink the size and frame rate further. Capture sides
 * end up even and between 2 and 4096, even for absurd input. The tests at the end cover the size
 * and viewport types that carry these values, including their JSON form.
 */
#include "core/media/live/VideoStreamPlanner.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk::media {
namespace {

using enum VideoStreamProfile;

VideoViewport viewport(std::int64_t width, std::int64_t height, double scale) {
  return VideoViewport{VideoPixelSize{width, height}, scale};
}

VideoReceiverLimits limits(std::int64_t width, std::int64_t height, std::int64_t fps) {
  return VideoReceiverLimits{VideoPixelSize{width, height}, fps};
}

// An empty viewport or limits entry means that the caller has none, which is different from one
// with unusable values.
struct PlanCase {
  const char* name;
  VideoStreamProfile profile;
  std::int64_t sourceWidth, sourceHeight;
  std::optional<VideoViewport> viewport;
  std::optional<VideoReceiverLimits> limits;
  VideoPixelSize captureSize;
  std::int64_t maximumFPS;
};

TEST(VideoStreamPlannerTest, WorkedResults) {
  // For 3024 × 1964 the width sets the scale: 1964 × 1920 / 3024 = 1246.98, which rounds to 1247
  // and drops to the even 1246. The retina viewport gives a 2388 × 1668 box, and 1964 × 2388 /
  // 3024 = 1550.9 becomes 1551 and then 1550. A 1440 × 900 source stays as it is in a larger box,
  // and a 1 × 1 source is the one case that grows, to the minimum of 2 × 2.
  const PlanCase cases[] = {
      {"balanced 5K", balanced, 5120, 2880, {}, {}, {1920, 1080}, 60},
      {"balanced 3024", balanced, 3024, 1964, {}, {}, {1920, 1246}, 60},
      {"balanced 2560", balanced, 2560, 1600, {}, {}, {1920, 1200}, 60},
      {"lowLatency 1080p", lowLatency, 1920, 1080, {}, {}, {1600, 900}, 60},
      {"native 5K", nativeExperimental, 5120, 2880, {}, {}, {4096, 2304}, 30},
      {"native 3024", nativeExperimental, 3024, 1964, {}, {}, {3024, 1964}, 30},
      {"retina viewport", retina, 3024, 1964, viewport(1194, 834, 2), {}, {2388, 1550}, 60},
      {"retina small source", retina, 1440, 900, viewport(1366, 1024, 2), {}, {1440, 900}, 60},
      {"retina no viewport", retina, 3024, 1964, {}, {}, {1920, 1246}, 60},
      {"portrait limits", balanced, 1080, 1920, {}, VideoReceiverLimits::hd720At30, {720, 1280}, 30},
      {"tiny source", balanced, 1, 1, {}, {}, {2, 2}, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = VideoStreamPlanner::plan(c.profile, c.sourceWidth, c.sourceHeight, c.viewport, c.limits);
    EXPECT_EQ(plan.profile, c.profile);
    EXPECT_EQ(plan.captureSize, c.captureSize);
    EXPECT_EQ(plan.maximumFPS, c.maximumFPS);
  }
}

TEST(VideoStreamPlannerTest, ProfileConstants) {
  // The 3840 × 2160 source scales to whole, even sides for each profile, so rounding plays no
  // part. The numbers after the size are frame rate, queue depth, and the minimum, starting and
  // maximum bit rates.
  struct Case {
    VideoStreamProfile profile;
    VideoStreamPlan expected;
  } cases[] = {
      {balanced, {balanced, {1920, 1080}, 60, 3, 1'500'000, 7'000'000, 12'000'000,
                  VideoDegradationPolicy::maintainResolution}},
      {retina, {retina, {1920, 1080}, 60, 2, 4'000'000, 10'000'000, 28'000'000,
                VideoDegradationPolicy::maintainResolution}},
      {lowLatency, {lowLatency, {1600, 900}, 60, 2, 1'000'000, 6'000'000, 10'000'000,
                    VideoDegradationPolicy::maintainFramerate}},
      {nativeExperimental, {nativeExperimental, {3840, 2160}, 30, 3, 8'000'000, 24'000'000, 40'000'000,
                            VideoDegradationPolicy::maintainResolution}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rawValue(c.profile));
    EXPECT_EQ(VideoStreamPlanner::plan(c.profile, 3840, 2160), c.expected);
  }
}

TEST(VideoStreamPlannerTest, FitRoundsHalvesAwayFromZeroThenMakesEven) {
  // 1081 × (1920 / 1921) = 1080.44 → 1080.
  EXPECT_EQ(VideoStreamPlanner::plan(balanced, 1921, 1081).captureSize, (VideoPixelSize{1920, 1080}));
  // 3 × (2 / 4) = 1.5 rounds away to 2; 5 × 0.5 = 2.5 → 3 → even 2.
  EXPECT_EQ(VideoStreamPlanner::fit({4, 5}, {2, 100}), (VideoPixelSize{2, 2}));
  // The width fits at exactly 5, but it is odd and so drops to 4 as well.
  EXPECT_EQ(VideoStreamPlanner::fit({10, 7}, {5, 100}), (VideoPixelSize{4, 4}));  // 3.5 → 4
  // A box larger than the source gives a scale of 1, yet odd sides are still lowered to even ones.
  EXPECT_EQ(VideoStreamPlanner::fit({1081, 1081}, {4096, 4096}), (VideoPixelSize{1080, 1080}));
  EXPECT_EQ(VideoStreamPlanner::fit({3, 3}, {4096, 4096}), (VideoPixelSize{2, 2}));
}

// A zero, negative or non-finite scale, a side that is not positive, or a pixel size that rounds
// to zero makes the whole viewport unusable. The result is then the same as for retina without a
// viewport, and planning does not fail.
TEST(VideoStreamPlannerTest, UnusableRetinaViewportsFallBackToTheDefaultBox) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const VideoViewport unusable[] = {
      viewport(1194, 834, 0),   viewport(1194, 834, -2),  viewport(1194, 834, inf), viewport(1194, 834, -inf),
      viewport(1194, 834, nan), viewport(0, 834, 2),      viewport(1194, 0, 2),     viewport(-5, 834, 2),
      viewport(1, 1, 0.1),  // rounds to 0 × 0 pixels
  };
  for (const auto& v : unusable) {
    SCOPED_TRACE(testing::Message() << v.points.width << "x" << v.points.height << "@" << v.scale);
    EXPECT_EQ(VideoStreamPlanner::plan(retina, 3024, 1964, v).captureSize, (VideoPixelSize{1920, 1246}));
  }
}

// The box is held between 2 and 4096 on each side before the source is fitted. In the last case a
// box 2 high scales 1000 × 1000 by 0.002, so both sides become 2.
TEST(VideoStreamPlannerTest, RetinaViewportBoxIsClampedTo4096) {
  // 6000 × 6000 pixels becomes a 4096 × 4096 box: 5000 × 4096 / 6000 = 3413.3 → 3413 → even 3412.
  EXPECT_EQ(VideoStreamPlanner::plan(retina, 6000, 5000, viewport(3000, 3000, 2)).captureSize,
            (VideoPixelSize{4096, 3412}));
  // A huge scale saturates instead of overflowing, and still clamps.
  EXPECT_EQ(VideoStreamPlanner::plan(retina, 6000, 5000, viewport(3000, 3000, 1e300)).captureSize,
            (VideoPixelSize{4096, 3412}));
  // A 1-pixel-high viewport box is raised to 2.
  EXPECT_EQ(VideoStreamPlanner::plan(retina, 1000, 1000, viewport(1000, 1, 1)).captureSize, (VideoPixelSize{2, 2}));
}

// One bad value discards the other two as well: 1280 × 720 with a frame rate of 0 does not shrink
// the capture to 1280 × 720.
TEST(VideoStreamPlannerTest, ReceiverLimitsWithANonPositiveValueAreIgnoredEntirely) {
  const VideoReceiverLimits ignored[] = {limits(0, 720, 30), limits(1280, 0, 30), limits(1280, 720, 0),
                                         limits(-1280, 720, 30), limits(1280, 720, -1)};
  for (const auto& l : ignored) {
    SCOPED_TRACE(testing::Message() << l.maximumSize.width << "x" << l.maximumSize.height << "@" << l.maximumFPS);
    const auto plan = VideoStreamPlanner::plan(balanced, 5120, 2880, std::nullopt, l);
    EXPECT_EQ(plan.captureSize, (VideoPixelSize{1920, 1080}));
    EXPECT_EQ(plan.maximumFPS, 60);
  }
}

TEST(VideoStreamPlannerTest, ReceiverLimitsFollowTheCaptureOrientationAndNeverEnlarge) {
  // Limits given in portrait apply to a landscape capture turned to landscape.
  EXPECT_EQ(VideoStreamPlanner::plan(balanced, 1920, 1080, std::nullopt, limits(720, 1280, 60)).captureSize,
            (VideoPixelSize{1280, 720}));
  // 1 × 1 acts as 2 × 2.
  EXPECT_EQ(VideoStreamPlanner::plan(balanced, 1920, 1080, std::nullopt, limits(1, 1, 60)).captureSize,
            (VideoPixelSize{2, 2}));
  // Limits above 4096 act as 4096 and never raise the capture size.
  EXPECT_EQ(VideoStreamPlanner::plan(nativeExperimental, 5120, 2880, std::nullopt, limits(100000, 100000, 30))
                .captureSize,
            (VideoPixelSize{4096, 2304}));
  // These limits are wider than the size fitted to the viewport, so both the size and the rate of
  // 60 stay as they were.
  const auto uhd = VideoStreamPlanner::plan(retina, 3024, 1964, viewport(1194, 834, 2), VideoReceiverLimits::uhd2160At60);
  EXPECT_EQ(uhd.captureSize, (VideoPixelSize{2388, 1550}));
  EXPECT_EQ(uhd.maximumFPS, 60);
}

// The source already matches the 1280 × 720 limit, so the size cannot change and whole plans can
// be compared. A limit of 240 leaves the profile's 60 in place, and 24 lowers it without touching
// the bit rates, queue depth or degradation policy.
TEST(VideoStreamPlannerTest, ReceiverLimitsLowerOnlyTheFrameRateNeverTheBitRates) {
  const auto unlimited = VideoStreamPlanner::plan(lowLatency, 1280, 720);
  const auto above = VideoStreamPlanner::plan(lowLatency, 1280, 720, std::nullopt, limits(1280, 720, 240));
  EXPECT_EQ(above, unlimited);
  const auto below = VideoStreamPlanner::plan(lowLatency, 1280, 720, std::nullopt, limits(1280, 720, 24));
  EXPECT_EQ(below.maximumFPS, 24);
  EXPECT_EQ(below.minimumBitrateBps, unlimited.minimumBitrateBps);
  EXPECT_EQ(below.startingBitrateBps, unlimited.startingBitrateBps);
  EXPECT_EQ(below.maximumBitrateBps, unlimited.maximumBitrateBps);
  EXPECT_EQ(below.queueDepth, unlimited.queueDepth);
  EXPECT_EQ(below.degradationPolicy, unlimited.degradationPolicy);
}

// Crosses each profile with 13 × 13 source sizes and three limit settings. The sides include
// negative values, zero and both ends of the 64-bit range, and the limits have odd sides, so
// rounding, clamping and evening have to hold in combination.
TEST(VideoStreamPlannerTest, EveryCaptureSideIsEvenAndAtLeastTwo) {
  const std::int64_t sides[] = {std::numeric_limits<std::int64_t>::min(), -7, 0, 1, 2, 3, 5, 799, 1081, 1921,
                                4097, 99'999, std::numeric_limits<std::int64_t>::max()};
  const std::optional<VideoReceiverLimits> limitSets[] = {std::nullopt, limits(1, 3, 1), limits(999, 333, 60)};
  for (const auto profile : kAllVideoStreamProfiles) {
    for (const auto width : sides) {
      for (const auto height : sides) {
        for (const auto& l : limitSets) {
          const auto size =
              VideoStreamPlanner::plan(profile, width, height, viewport(1001, 77, 1.5), l).captureSize;
          SCOPED_TRACE(testing::Message() << rawValue(profile) << " " << width << "x" << height);
          EXPECT_GE(size.width, 2);
          EXPECT_GE(size.height, 2);
          EXPECT_EQ(size.width % 2, 0);
          EXPECT_EQ(size.height % 2, 0);
          EXPECT_LE(size.width, VideoStreamPlanner::maximumDimension);
          EXPECT_LE(size.height, VideoStreamPlanner::maximumDimension);
        }
      }
    }
  }
}

TEST(VideoViewportTest, PixelSizeRoundsHalvesAwayFromZero) {
  EXPECT_EQ(viewport(1194, 834, 2).pixelSize(), (VideoPixelSize{2388, 1668}));
  EXPECT_EQ(viewport(3, 5, 1.5).pixelSize(), (VideoPixelSize{5, 8}));  // 4.5 → 5, 7.5 → 8
  // A side of zero gives no size at all, so callers must handle nullopt and never see an empty
  // size.
  EXPECT_EQ(viewport(0, 5, 1.5).pixelSize(), std::nullopt);
  // The maximum times 4 does not fit in 64 bits, and converting such a double to an integer would
  // be undefined, so the width has to saturate. The height is still computed normally as 1 × 4.
  EXPECT_EQ(viewport(std::numeric_limits<std::int64_t>::max(), 1, 4).pixelSize(),
            (VideoPixelSize{std::numeric_limits<std::int64_t>::max(), 4}));
}

// Both sides must differ by less than the tolerance: 1920 and 1923 differ by 3 and pass with 4,
// while a difference of exactly 4 fails. With a tolerance of 0 a size is therefore not even close
// to itself.
TEST(VideoPixelSizeTest, ValidityAndClosenessUseStrictBounds) {
  EXPECT_TRUE((VideoPixelSize{1, 1}).isValid());
  EXPECT_FALSE((VideoPixelSize{0, 1}).isValid());
  EXPECT_FALSE((VideoPixelSize{1, -1}).isValid());
  const VideoPixelSize a{1920, 1080};
  EXPECT_TRUE(a.isClose({1923, 1077}, 4));
  EXPECT_FALSE(a.isClose({1924, 1080}, 4));
  EXPECT_FALSE(a.isClose({1920, 1084}, 4));
  EXPECT_FALSE(a.isClose(a, 0));
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The true distance does not fit in a signed 64-bit value; a wrapped subtraction would give 1 or
  // -1 and make the two widths look close.
  EXPECT_FALSE((VideoPixelSize{kMin, 0}).isClose({kMax, 0}, kMax));
  EXPECT_TRUE((VideoPixelSize{kMax, kMin}).isClose({kMax - 1, kMin + 1}, 2));
}

TEST(VideoPlanJsonTest, PixelSizeAndViewportUseTheirKeys) {
  const auto v = viewport(1194, 834, 2);
  const nlohmann::json json = v;
  EXPECT_EQ(json, nlohmann::json::parse(R"({"points": {"width": 1194, "height": 834}, "scale": 2.0})"));
  EXPECT_EQ(json.get<VideoViewport>(), v);
  // The rejected texts have a missing height, a missing scale, a fractional width and a width
  // above the signed 64-bit maximum. The last two must throw and not be cut or wrapped into a
  // valid-looking size.
  for (const char* text : {R"({"points": {"width": 1194}, "scale": 2})", R"({"points": {"width": 1, "height": 1}})",
                           R"({"points": {"width": 1.5, "height": 1}, "scale": 2})",
                           R"({"points": {"width": 18446744073709551615, "height": 1}, "scale": 2})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)nlohmann::json::parse(text).get<VideoViewport>(), nlohmann::json::exception);
  }
}

}  // namespace
}  // namespace vesk::media
