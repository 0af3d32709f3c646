/*
 * Checks the two steps between a shadow decision and a changed video stream. The gate accepts a
 * stamped decision only if it belongs to the expected run and configuration and is newer than the
 * last one accepted, then returns an authority with the effective mode, the reasons and a bounded
 * bitrate. retinaFlowAppliedPlan then lowers a baseline plan to a retina flow decision, or returns
 * nothing when it may not be applied. The gate keeps the expected generations and last sequence
 * between calls, so begin has to come before accept.
 */
#include "core/media/quality/RetinaFlowApplyAuthorityGate.h"

#include <vector>

#include <gtest/gtest.h>

namespace vesk::media {
namespace {

using Mode = FusionRetinaFlowMode;
using Reason = RetinaFlowApplyAuthorityReason;
using Reasons = RetinaFlowApplyAuthorityReasons;
using Fallback = FusionFallbackReason;

// Fills in just the fields these tests depend on. The generations and sequence decide acceptance,
// while the mode, reasons and bitrate shape the authority.
AdaptiveFusionShadowDecision shadowDecision(std::uint64_t lifecycle, std::uint64_t configuration,
                                            std::uint64_t sequence, Mode mode = Mode::active,
                                            FusionFallbackReasons fallback = {},
                                            std::int64_t maximumTotalBitrateBps = 18'000'000) {
  AdaptiveFusionShadowDecision stamped;
  stamped.lifecycleGeneration = lifecycle;
  stamped.configurationGeneration = configuration;
  stamped.sequence = sequence;
  stamped.decision.retinaFlowMode = mode;
  stamped.decision.fallbackReasons = std::move(fallback);
  stamped.decision.maximumTotalBitrateBps = maximumTotalBitrateBps;
  return stamped;
}

class RetinaFlowApplyAuthorityGateTest : public ::testing::Test {
 protected:
  // Each test gets a new gate armed for run 3 and configuration 9, so decisions are stamped 3, 9
  // unless a mismatch is wanted.
  void SetUp() override { gate.begin(3, 9); }
  RetinaFlowApplyAuthorityGate gate;
};

TEST_F(RetinaFlowApplyAuthorityGateTest, AcceptsOnlyNewerDecisionsOfTheExpectedGenerations) {
  const auto authority = gate.accept(shadowDecision(3, 9, 1), Mode::active);
  ASSERT_TRUE(authority.has_value());
  EXPECT_EQ(*authority, (RetinaFlowApplyAuthority{3, 9, 1, Mode::active, Mode::active, 18'000'000,
                                                  Reasons{Reason::healthyGatePassed}}));
  EXPECT_FALSE(gate.accept(shadowDecision(3, 9, 1), Mode::active)) << "the same decision again";
  // Jumping from 1 to 3 is fine: the sequence has to grow but may have gaps. Number 2 is then too
  // late, even though it was never accepted.
  EXPECT_TRUE(gate.accept(shadowDecision(3, 9, 3), Mode::active));
  EXPECT_FALSE(gate.accept(shadowDecision(3, 9, 2), Mode::active)) << "older than the last accepted";
  EXPECT_EQ(gate.lastAcceptedSequence(), 3u);

  // Sequence 10 is newer than anything accepted so far, so the wrong generation is the sole ground
  // for refusal. Had 10 been remembered, valid decisions from 4 to 10 would be lost.
  EXPECT_FALSE(gate.accept(shadowDecision(2, 9, 10), Mode::active)) << "previous run";
  EXPECT_FALSE(gate.accept(shadowDecision(3, 8, 10), Mode::active)) << "previous configuration";
  EXPECT_EQ(gate.lastAcceptedSequence(), 3u) << "a rejection leaves the gate unchanged";

  gate.begin(3, 10);
  EXPECT_FALSE(gate.accept(shadowDecision(3, 9, 4), Mode::active));
  EXPECT_TRUE(gate.accept(shadowDecision(3, 10, 1), Mode::active)) << "begin restarts the sequence";
}

TEST_F(RetinaFlowApplyAuthorityGateTest, UnarmedGateRejectsEverything) {
  RetinaFlowApplyAuthorityGate fresh;
  // The decision is stamped 0, 0, so a gate that used zero for "nothing expected" would wrongly
  // match it.
  EXPECT_FALSE(fresh.accept(shadowDecision(0, 0, 1), Mode::active));
  gate.reset();
  EXPECT_FALSE(gate.accept(shadowDecision(3, 9, 1), Mode::active));
  EXPECT_EQ(gate.expectedLifecycleGeneration(), std::nullopt);
}

TEST_F(RetinaFlowApplyAuthorityGateTest, ModesAndReasons) {
  struct Case {
    const char* name;
    Mode requested;
    Mode decided;
    FusionFallbackReasons fallback;
    Mode effective;
    Reasons reasons;
  };
  // The effective mode is the lower of the requested and decided modes, in the order off, shadow,
  // active. An off request reports requestedOff alone, and active on both sides reports
  // healthyGatePassed alone. In the other rows fallback reasons carry over, except detailUnhealthy
  // and peerUnsupported, which leave no trace. Both rows with a decided mode of off expect
  // featureUnavailable, and a shadow decision without reasons is explained as stabilizing.
  const std::vector<Case> cases = {
      {"off wins", Mode::off, Mode::active, {Fallback::networkPressure}, Mode::off, {Reason::requestedOff}},
      {"shadow of off",
       Mode::shadow,
       Mode::off,
       {Fallback::thermalPressure, Fallback::codecUnhealthy},
       Mode::off,
       {Reason::requestedShadow, Reason::thermalPressure, Reason::featureUnavailable}},
      {"shadow of active", Mode::shadow, Mode::active, {}, Mode::shadow, {Reason::requestedShadow}},
      {"shadow of shadow",
       Mode::shadow,
       Mode::shadow,
       {Fallback::stabilizing, Fallback::detailUnhealthy},
       Mode::shadow,
       {Reason::requestedShadow, Reason::stabilizing}},
      {"active of shadow without reasons", Mode::active, Mode::shadow, {}, Mode::shadow, {Reason::stabilizing}},
      {"active of shadow with reasons",
       Mode::active,
       Mode::shadow,
       {Fallback::invalidTelemetry, Fallback::connectionRecovery, Fallback::peerUnsupported},
       Mode::shadow,
       {Reason::invalidTelemetry, Reason::connectionRecovery}},
      {"active passes whatever the reasons",
       Mode::active,
       Mode::active,
       {Fallback::networkPressure, Fallback::codecUnhealthy},
       Mode::active,
       {Reason::healthyGatePassed}},
      {"active of off",
       Mode::active,
       Mode::off,
       {Fallback::featureDisabled, Fallback::networkPressure},
       Mode::off,
       {Reason::networkPressure, Reason::featureUnavailable}},
  };
  std::uint64_t sequence = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one gate, so the sequence must grow with each of them or the gate would
    // refuse the decision as a repeat.
    const auto authority = gate.accept(shadowDecision(3, 9, ++sequence, c.decided, c.fallback), c.requested);
    ASSERT_TRUE(authority.has_value());
    EXPECT_EQ(authority->requestedMode, c.requested);
    EXPECT_EQ(authority->effectiveMode, c.effective);
    EXPECT_EQ(authority->reasons, c.reasons);
  }
}

TEST_F(RetinaFlowApplyAuthorityGateTest, TotalBitrateIsClamped) {
  // The gate keeps the total between 100,000 and 28,000,000 whatever the decision says: 50,000 is
  // raised and 40,000,000 is cut.
  EXPECT_EQ(gate.accept(shadowDecision(3, 9, 1, Mode::active, {}, 50'000), Mode::active)->maximumTotalBitrateBps,
            100'000);
  EXPECT_EQ(gate.accept(shadowDecision(3, 9, 2, Mode::active, {}, 40'000'000), Mode::active)->maximumTotalBitrateBps,
            28'000'000);
}

TEST(RetinaFlowAppliedPlanTest, LowersTheBaselineToTheDecision) {
  const VideoStreamPlan baseline{.profile = VideoStreamProfile::retina,
                                 .captureSize = {2880, 1800},
                                 .maximumFPS = 60,
                                 .queueDepth = 3,
                                 .minimumBitrateBps = 6'000'000,
                                 .startingBitrateBps = 12'000'000,
                                 .maximumBitrateBps = 24'000'000,
                                 .degradationPolicy = VideoDegradationPolicy::maintainResolution};
  RetinaFlowDecision decision;
  decision.maximumFPS = 15;
  decision.baseVideoMaximumBitrateBps = 8'000'000;

  // The frame rate drops from 60 to 15 and the maximum from 24,000,000 to 8,000,000. The starting
  // bitrate of 12,000,000 would then exceed the maximum, so it comes down to 8,000,000 too. The
  // minimum of 6,000,000 still fits and is kept.
  const auto plan = retinaFlowAppliedPlan(Mode::active, Mode::active, baseline, decision);
  ASSERT_TRUE(plan.has_value());
  // Starting from a copy of the baseline means that capture size, queue depth and degradation
  // policy must come through unchanged.
  auto expected = baseline;
  expected.maximumFPS = 15;
  expected.maximumBitrateBps = 8'000'000;
  expected.startingBitrateBps = 8'000'000;
  EXPECT_EQ(*plan, expected);

  // Never raised above the baseline.
  decision.maximumFPS = 60;
  decision.baseVideoMaximumBitrateBps = 28'000'000;
  EXPECT_EQ(retinaFlowAppliedPlan(Mode::active, Mode::active, baseline, decision), baseline);

  // 4,000,000 is below the baseline minimum of 6,000,000, so the minimum is lowered as well.
  // Otherwise the plan would ask for a minimum above its maximum.
  decision.baseVideoMaximumBitrateBps = 4'000'000;
  EXPECT_EQ(retinaFlowAppliedPlan(Mode::active, Mode::active, baseline, decision)->minimumBitrateBps, 4'000'000);

  // Both modes have to be active. With either one at shadow there is no plan at all, which differs
  // from returning the baseline unchanged.
  EXPECT_EQ(retinaFlowAppliedPlan(Mode::shadow, Mode::active, baseline, decision), std::nullopt);
  EXPECT_EQ(retinaFlowAppliedPlan(Mode::active, Mode::shadow, baseline, decision), std::nullopt);
  // The modes are active here, so the baseline's balanced profile alone rules the plan out.
  auto balanced = baseline;
  balanced.profile = VideoStreamProfile::balanced;
  EXPECT_EQ(retinaFlowAppliedPlan(Mode::active, Mode::active, balanced, decision), std::nullopt);
}

}  // namespace
}  // namespace vesk::media
