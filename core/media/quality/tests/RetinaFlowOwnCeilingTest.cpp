#include "core/media/quality/RetinaFlowOwnCeiling.h"

#include <gtest/gtest.h>

#include "core/media/quality/RetinaFlowNetworkSample.h"
#include "core/media/quality/RetinaFlowPolicy.h"

namespace vesk::media {
namespace {

using Bps = std::optional<std::int64_t>;

// Verify, sample by sample, what counts: every estimate while no ceiling is held; while one is,
// an estimate below 80 % of the ceiling in force (now or at the sample before) as it is, and one
// near or above it as no less than the link last showed; a ceiling just raised still bounds the
// next sample, not the one after; a reset forgets both the ceiling and what the link showed.
TEST(RetinaFlowOwnCeilingTest, VerifyWhichEstimatesCountAgainstTheModesOwnCeiling) {
  struct Step {
    const char* name;
    Bps estimate;
    Bps ceiling;
    Bps evidence;
  };
  const Step steps[] = {
      {"no ceiling held", 20'000'000, std::nullopt, 20'000'000},
      {"held at 8 Mbit/s, estimate above it: the link showed more", 12'000'000, 8'000'000, 20'000'000},
      {"estimate at the ceiling", 8'000'000, 8'000'000, 20'000'000},
      {"near it, a back-off of a sender at its ceiling", 6'800'000, 8'000'000, 20'000'000},
      {"at 80 % of it: still near", 6'400'000, 8'000'000, 20'000'000},
      {"below 80 % of it: a shortfall", 6'399'999, 8'000'000, 6'399'999},
      {"near again: no lower than the shortfall", 7'000'000, 8'000'000, 7'000'000},
      {"near and below what the link last showed", 6'500'000, 8'000'000, 7'000'000},
      {"showing more than the link did raises it", 13'000'000, 8'000'000, 13'000'000},
      {"lowered to 6.8 Mbit/s", 6'000'000, 6'800'000, 13'000'000},
      {"raised again: the last ceiling still bounds", 6'000'000, std::nullopt, 13'000'000},
      {"the sample after counts as it is", 6'000'000, std::nullopt, 6'000'000},
      {"no estimate stays none", std::nullopt, 8'000'000, std::nullopt},
      {"and changes nothing", 7'000'000, 8'000'000, 7'000'000},
  };
  RetinaFlowOwnCeiling ceiling;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(ceiling.evidence(step.estimate, step.ceiling), step.evidence);
  }
  ceiling.reset();
  EXPECT_EQ(ceiling.evidence(10'600'000, 8'000'000), Bps(10'600'000)) << "after a reset nothing was shown";
  ceiling.reset();
  EXPECT_EQ(ceiling.evidence(10'600'000, std::nullopt), Bps(10'600'000)) << "after a reset no ceiling bounds";
}

// Verify the ceiling that echoed: on a 12 Mbit/s link the mode lowers the ceiling to 8.9 Mbit/s,
// and the estimate, now above that ceiling, must keep reading `constrained` (the link showed
// 12 Mbit/s), not `normal`, which would raise the ceiling back to the one that showed the limit.
TEST(RetinaFlowOwnCeilingTest, VerifyThatAnEstimateAboveALoweredCeilingKeepsTheBandTheLinkShowed) {
  RetinaFlowOwnCeiling ceiling;
  const auto pressure = [&](std::int64_t estimate, std::optional<std::int64_t> held) {
    RetinaFlowNetworkSample sample;
    sample.estimatedAvailableBitrateBps = ceiling.evidence(estimate, held);
    return RetinaFlowPolicy::networkPressure(sample);
  };
  EXPECT_EQ(pressure(12'000'000, 16'000'000), RetinaFlowNetworkPressure::constrained) << "below 16 Mbit/s";
  for (int sample = 0; sample < 5; ++sample) {
    SCOPED_TRACE(sample);
    EXPECT_EQ(pressure(12'000'000, 8'900'000), RetinaFlowNetworkPressure::constrained);
  }
}

// Verify the fault this guards against, with the policy's own thresholds: the estimate following
// an 8 Mbit/s ceiling down (28, 17.9, 14.5, 10.6 Mbit/s) reads as `constrained` pressure when taken
// as it is, and as `normal` once left out; a real shortfall below the ceiling still reads as
// `severe`, and loss still counts.
TEST(RetinaFlowOwnCeilingTest, VerifyThatAnEstimateFollowingTheCeilingDownIsNotPressure) {
  RetinaFlowOwnCeiling ceiling;
  for (const std::int64_t estimate : {28'000'000, 17'900'000, 14'500'000, 10'600'000}) {
    SCOPED_TRACE(estimate);
    RetinaFlowNetworkSample raw;
    raw.estimatedAvailableBitrateBps = estimate;
    RetinaFlowNetworkSample judged = raw;
    judged.estimatedAvailableBitrateBps = ceiling.evidence(estimate, 8'000'000);
    EXPECT_EQ(RetinaFlowPolicy::networkPressure(judged), RetinaFlowNetworkPressure::normal);
    if (estimate <= 14'000'000) {
      EXPECT_EQ(RetinaFlowPolicy::networkPressure(raw), RetinaFlowNetworkPressure::constrained);
    }
  }
  RetinaFlowNetworkSample shortfall;
  shortfall.estimatedAvailableBitrateBps = ceiling.evidence(5'000'000, 8'000'000);
  EXPECT_EQ(RetinaFlowPolicy::networkPressure(shortfall), RetinaFlowNetworkPressure::severe);
  RetinaFlowNetworkSample lossy;
  lossy.estimatedAvailableBitrateBps = ceiling.evidence(12'000'000, 8'000'000);
  lossy.packetLossFraction = 0.03;
  EXPECT_EQ(RetinaFlowPolicy::networkPressure(lossy), RetinaFlowNetworkPressure::constrained);
}

}  // namespace
}  // namespace vesk::media
