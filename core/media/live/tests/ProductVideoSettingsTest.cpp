/*
 * Pins the fixed settings of product video: the WebRTC field trials, the encoder bitrate factor,
 * the frame rate rules and the preference multipliers. The tests compare returned values with
 * literal tables, so a changed constant shows up as a failed row. The field trial map is also
 * checked by address, because callers get a reference to one shared object.
 */
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/live/ProductPreferencePolicy.h"
#include "core/media/live/ProductVideoCadence.h"
#include "core/media/live/ProductVideoLatency.h"

namespace vesk::media {
namespace {

TEST(ProductVideoLatencyTest, FieldTrialsAreExactlyTheTwoStrings) {
  const std::map<std::string, std::string> expected{
      {"WebRTC-Video-Pacing", "max_delay:16ms"},
      {"WebRTC-ForceSendPlayoutDelay", "min_ms:0,max_ms:100"},
  };
  EXPECT_EQ(productVideoFieldTrials(), expected);
}

TEST(ProductVideoLatencyTest, FieldTrialsAreOneObjectEvenWhenFirstUsedConcurrently) {
  std::vector<const std::map<std::string, std::string>*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop changes it while the thread may still be
    // starting. Each thread writes its own element, so the vector needs no lock, and it is read
    // only after the joins.
    threads.emplace_back([&, i] { seen[i] = &productVideoFieldTrials(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto* trials : seen) EXPECT_EQ(trials, &productVideoFieldTrials());
}

// The factor is 0.65 and the fraction is cut off: 1 gives 0.65 and so 0. The largest 32-bit input
// gives 2'791'728'741.75, a value that a product wrapped to 32 bits would miss.
TEST(ProductVideoLatencyTest, ScaledEncoderBitrateTruncatesTowardsZero) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0},
      {1, 0},
      {1'000'000, 650'000},
      {2'500'000, 1'625'000},
      {4'294'967'295u, 2'791'728'741u},
  };
  for (const auto& [bitrate, expected] : cases) {
    SCOPED_TRACE(bitrate);
    EXPECT_EQ(ProductVideoLatency::scaledEncoderBitrate(bitrate), expected);
  }
}

// Zero and negative rates count as unset and become 60, while a positive rate as low as 1 is kept.
TEST(ProductVideoCadenceTest, NormalisedFrameRateDefaultsTo60AndCapsAt120) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 60}, {-5, 60}, {1, 1}, {30, 30}, {120, 120}, {144, 120}};
  for (const auto& [fps, expected] : cases) {
    SCOPED_TRACE(fps);
    EXPECT_EQ(ProductVideoCadence::normalizedFramesPerSecond(fps), expected);
  }
}

// Doubling needs both the retina profile and a rate of 60; retina at 30 or 120 and the other
// profiles keep their rate and are not paced.
TEST(ProductVideoCadenceTest, RetinaAt60CapturesAt120AndPacesDelivery) {
  using enum VideoStreamProfile;
  struct Case {
    VideoStreamProfile profile;
    std::int64_t fps, capture;
    bool paced;
  } cases[] = {
      {retina, 60, 120, true},      {retina, 30, 30, false},     {retina, 120, 120, false},
      {balanced, 60, 60, false},    {lowLatency, 60, 60, false}, {nativeExperimental, 30, 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << rawValue(c.profile) << "@" << c.fps);
    EXPECT_EQ(ProductVideoCadence::captureFramesPerSecond(c.profile, c.fps), c.capture);
    EXPECT_EQ(ProductVideoCadence::usesPacedDelivery(c.profile, c.fps), c.paced);
  }
}

TEST(ProductPreferencePolicyTest, MultipliersDoubleOnlyAtTheirMarker) {
  EXPECT_EQ(ProductPreferencePolicy::baseMultiplier, 1);
  for (const std::int64_t value : {-3, 0, 1, 2, 3, 4}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(ProductPreferencePolicy::multiplierWhenThree(value), value == 3 ? 2 : 1);
    EXPECT_EQ(ProductPreferencePolicy::multiplierWhenTwo(value), value == 2 ? 2 : 1);
  }
}

}  // namespace
}  // namespace vesk::media
