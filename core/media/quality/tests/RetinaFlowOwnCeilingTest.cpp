#include "core/media/quality/RetinaFlowOwnCeiling.h"

#include <gtest/gtest.h>

#include "core/media/quality/RetinaFlowNetworkSample.h"
#include "core/media/quality/RetinaFlowPolicy.h"

namespace vesk::media {
namespace {

using Bps = std::optional<std::int64_t>;

// Verify, sample by sample, which estimates count: none while no ceiling is held; an estimate at or
// above the ceiling in force (now or at the sample before) is left out, one below it is kept; a
// ceiling just raised still bounds the next sample, not the one after; a reset forgets it.
TEST(RetinaFlowOwnCeilingTest, VerifyThatOnlyEstimatesBelowTheModesOwnCeilingCount) {
  struct Step {
    const char* name;
    Bps estimate;
    Bps ceiling;
    Bps evidence;
  };
  const Step steps[] = {
      {"no ceiling held", 10'600'000, std::nullopt, 10'600'000},
      {"held at 8 Mbit/s, estimate above it", 17'900'000, 8'000'000, std::nullopt},
      {"estimate at the ceiling", 8'000'000, 8'000'000, std::nullopt},
      {"estimate below the ceiling: a shortfall", 7'999'999, 8'000'000, 7'999'999},
      {"lowered to 6.8 Mbit/s", 10'600'000, 6'800'000, std::nullopt},
      {"raised again: the last ceiling still bounds", 10'600'000, std::nullopt, std::nullopt},
      {"the sample after counts again", 10'600'000, std::nullopt, 10'600'000},
      {"no estimate stays none", std::nullopt, 8'000'000, std::nullopt},
  };
  RetinaFlowOwnCeiling ceiling;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(ceiling.evidence(step.estimate, step.ceiling), step.evidence);
  }
  ceiling.reset();
  EXPECT_EQ(ceiling.evidence(10'600'000, std::nullopt), Bps(10'600'000)) << "after a reset";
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
