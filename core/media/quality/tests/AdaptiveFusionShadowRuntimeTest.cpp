/*
 * Checks the runtime that owns a policy for the length of a run and stamps its decisions with
 * generations and a sequence number. begin starts a run and returns the lifecycle generation that
 * evaluate and updatePolicy must present, and end makes that number stale. Callers still holding a
 * number from an earlier run are refused without touching the policy or the sequence.
 */
#include "core/media/quality/AdaptiveFusionShadowRuntime.h"

#include <gtest/gtest.h>

namespace vesk::media {
namespace {

AdaptiveFusionPolicy hostPolicy(FusionRetinaFlowMode requested = FusionRetinaFlowMode::active) {
  return AdaptiveFusionPolicy(FusionFeatures::all, FusionFeatures::retinaFusionV1, FusionFeatures::retinaFusionV1,
                              FusionMotionCodec::stockH264, requested, 15'000'000, 1, 1, 0.8);
}

// Jitter and send delay are left unset, which is still valid telemetry. The remaining fields keep
// the defaults of the sample type.
AdaptiveFusionSample sampleAt(std::uint64_t t) {
  return AdaptiveFusionSample{.monotonicMicros = t,
                              .route = FusionRoute::relay,
                              .estimatedAvailableBitrateBps = 12'000'000,
                              .roundTripTimeMilliseconds = 40,
                              .packetLossFraction = 0};
}

TEST(AdaptiveFusionShadowRuntimeTest, NewRuntimeIsIdle) {
  AdaptiveFusionShadowRuntime runtime;
  // The generation passed, 0, equals the runtime's own, yet the call is refused: a matching number
  // is not enough without a policy.
  EXPECT_EQ(runtime.evaluate(sampleAt(1), 0), std::nullopt);
  EXPECT_EQ(runtime.lifecycleGeneration(), 0u);
  EXPECT_EQ(runtime.configurationGeneration(), 0u);
  EXPECT_EQ(runtime.sequence(), 0u);
  EXPECT_FALSE(runtime.policy().has_value());
}

TEST(AdaptiveFusionShadowRuntimeTest, DecisionsAreStampedAndStaleGenerationsRefused) {
  AdaptiveFusionShadowRuntime runtime;
  const auto generation = runtime.begin(hostPolicy(), 7);
  ASSERT_EQ(generation, 1u);

  // A separate policy with the same settings is fed the same sample, so the runtime must return
  // exactly what the policy decides on its own.
  auto expectedPolicy = hostPolicy();
  const auto first = runtime.evaluate(sampleAt(100), generation);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (AdaptiveFusionShadowDecision{1, 7, 1, sampleAt(100), expectedPolicy.decide(sampleAt(100))}));
  EXPECT_EQ(runtime.evaluate(sampleAt(200), generation)->sequence, 2u);

  EXPECT_EQ(runtime.evaluate(sampleAt(300), 0), std::nullopt);
  EXPECT_EQ(runtime.sequence(), 2u);
  EXPECT_EQ(runtime.policy()->lastTimestampMicros(), 200u) << "a refused sample does not reach the policy";

  // Ending a run also advances the lifecycle generation, from 1 to 2, so the number handed out by
  // begin stops matching at once. The next begin returns 3.
  runtime.end();
  EXPECT_EQ(runtime.evaluate(sampleAt(400), generation), std::nullopt);
  EXPECT_EQ(runtime.lifecycleGeneration(), 2u);
  EXPECT_EQ(runtime.configurationGeneration(), 7u) << "end keeps the configuration generation";
  EXPECT_FALSE(runtime.updatePolicy(hostPolicy(), 8, runtime.lifecycleGeneration())) << "no run to update";

  // The next run gets a fresh policy and sequence.
  const auto next = runtime.begin(hostPolicy(), 1);
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(runtime.evaluate(sampleAt(500), next)->sequence, 1u);
}

TEST(AdaptiveFusionShadowRuntimeTest, UpdatePolicyNeedsANewerConfigurationOfTheCurrentRun) {
  AdaptiveFusionShadowRuntime runtime;
  const auto generation = runtime.begin(hostPolicy(), 4);
  runtime.evaluate(sampleAt(1), generation);
  runtime.evaluate(sampleAt(2), generation);

  // Refused in turn for an equal configuration, an older one, and a newer one that names the wrong
  // run. The sequence stays at 2.
  EXPECT_FALSE(runtime.updatePolicy(hostPolicy(FusionRetinaFlowMode::off), 4, generation));
  EXPECT_FALSE(runtime.updatePolicy(hostPolicy(FusionRetinaFlowMode::off), 3, generation));
  EXPECT_FALSE(runtime.updatePolicy(hostPolicy(FusionRetinaFlowMode::off), 5, generation + 1));
  EXPECT_EQ(runtime.sequence(), 2u);

  EXPECT_TRUE(runtime.updatePolicy(hostPolicy(FusionRetinaFlowMode::off), 5, generation));
  EXPECT_EQ(runtime.configurationGeneration(), 5u);
  EXPECT_EQ(runtime.lifecycleGeneration(), generation);
  const auto decision = runtime.evaluate(sampleAt(3), generation);
  ASSERT_TRUE(decision.has_value());
  // The new policy starts its own sequence at 1, so a consumer has to compare the configuration
  // generation before the sequence.
  EXPECT_EQ(decision->sequence, 1u);
  EXPECT_EQ(decision->configurationGeneration, 5u);
  EXPECT_EQ(decision->decision.retinaFlowMode, FusionRetinaFlowMode::off);
}

}  // namespace
}  // namespace vesk::media
