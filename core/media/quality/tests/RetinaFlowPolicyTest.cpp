/*
 * Drives the quality policy through timelines of samples and checks the state, key frame, frame
 * rate and bitrate it decides. A captured frame is measured from its dirty rectangles or, failing
 * that, from a luma analysis; that measurement, recent activity and elapsed time choose between
 * motion, settling and detail refinement. The state then combines with network and quantiser
 * pressure to give the limits. The policy remembers timestamps, counts of frames in a row and a
 * pending key frame, so the order of the evaluate calls is part of each test. Later tests build a
 * fresh policy for every table cell.
 */
#include "core/media/quality/RetinaFlowPolicy.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::media {
namespace {

using State = RetinaFlowState;
using Keyframe = RetinaFlowKeyframeReason;
using Fallback = RetinaFlowFallbackReason;

constexpr std::uint64_t kMs = 1'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tests lean on these numbers: motion from a 12 % change, changing from 0.2 %, refinement
// after 150 ms of stillness, motion at the second changing frame in a row, a 120 ms activity hold,
// fallback at 5 unmeasured frames, and 2 s between key frames.
RetinaFlowConfiguration hostConfiguration(std::int64_t receiverMaximumFPS = 60,
                                          std::int64_t maximumTotalBitrateBps = 28'000'000) {
  return RetinaFlowConfiguration(receiverMaximumFPS, maximumTotalBitrateBps, 0.12, 0.002, 150'000, 2, 120'000, 5,
                                 2'000'000, 256, 0.8, 4);
}

// Samples on a 1000 × 1000 frame, where a dirty band of `rows` full rows covers rows/1000.
RetinaFlowSample frame(std::uint64_t t, std::optional<std::vector<RetinaFlowPixelRect>> rects,
                       RetinaFlowActivity activity = {}) {
  return RetinaFlowSample{.monotonicMicros = t,
                          .kind = RetinaFlowSampleKind::capturedFrame,
                          .frameSize = {1000, 1000},
                          .dirtyRects = std::move(rects),
                          .activity = activity};
}
// With full-width rows on this frame, 5 rows give 0.005, between the two thresholds, and 120 rows
// give exactly the motion threshold.
RetinaFlowSample changed(std::uint64_t t, std::int64_t rows, RetinaFlowActivity activity = {}) {
  return frame(t, std::vector<RetinaFlowPixelRect>{{0, 0, 1000, rows}}, activity);
}
// An empty list means the frame was measured and nothing changed. This differs from blind below,
// whose absent list means there is no measurement at all.
RetinaFlowSample quiet(std::uint64_t t, RetinaFlowActivity activity = {}) {
  return frame(t, std::vector<RetinaFlowPixelRect>{}, activity);
}
RetinaFlowSample blind(std::uint64_t t, std::optional<RetinaFlowVisualChangeSample> visual = std::nullopt) {
  auto sample = frame(t, std::nullopt);
  sample.visualChange = visual;
  return sample;
}
// A timer carries no frame, so it lets time pass and brings network values without adding a change
// measurement.
RetinaFlowSample timer(std::uint64_t t, RetinaFlowNetworkSample network = {}) {
  return RetinaFlowSample{.monotonicMicros = t, .kind = RetinaFlowSampleKind::settlingTimer, .network = network};
}
RetinaFlowSample pulse(std::uint64_t t, RetinaFlowActivity activity) {
  return RetinaFlowSample{.monotonicMicros = t, .kind = RetinaFlowSampleKind::activityPulse, .activity = activity};
}

// GoogleTest builds a new fixture for each test, so a policy's memory spans the evaluate calls of
// one test and no further.
class RetinaFlowPolicyTest : public ::testing::Test {
 protected:
  RetinaFlowPolicy policy{hostConfiguration()};
};

TEST(RetinaFlowConfigurationTest, ValuesAreClampedOnCreation) {
  // Counts are raised to the smallest usable value, which is 2 for the continuous-motion
  // threshold: at 1, a single small change would already be motion and could never settle.
  const RetinaFlowConfiguration low(0, 5, -1, -1, 0, 1, 0, 0, 0, 0, -1, -1);
  EXPECT_EQ(low.receiverMaximumFPS(), 1);
  EXPECT_EQ(low.maximumTotalBitrateBps(), 100'000);
  EXPECT_EQ(low.motionDirtyRatio(), 0);
  EXPECT_EQ(low.settlingDirtyRatio(), 0);
  EXPECT_EQ(low.stillnessMicros(), 1u);
  EXPECT_EQ(low.continuousMotionFrameThreshold(), 2);
  EXPECT_EQ(low.unhealthyDirtyFrameLimit(), 1);
  EXPECT_EQ(low.maximumDirtyRectCount(), 1);
  EXPECT_EQ(low.minimumVisualChangeConfidence(), 0);
  EXPECT_EQ(low.visualEdgeEnergyAmplification(), 0);

  // Out-of-range but finite values go to the nearest bound; the frame rate tops out at 60 and the
  // total bitrate at 28,000,000. The 7 µs key frame interval is kept as given.
  const RetinaFlowConfiguration high(120, 50'000'000, 2, 0.5, 10, 9, 5'000'000, 9, 7, 9, 3, 20);
  EXPECT_EQ(high.receiverMaximumFPS(), 60);
  EXPECT_EQ(high.maximumTotalBitrateBps(), 28'000'000);
  EXPECT_EQ(high.motionDirtyRatio(), 1);
  EXPECT_EQ(high.settlingDirtyRatio(), 0.5);
  EXPECT_EQ(high.continuousMotionFrameThreshold(), 8);
  EXPECT_EQ(high.activityMotionHoldMicros(), 1'000'000u);
  EXPECT_EQ(high.minimumKeyframeIntervalMicros(), 7u);
  EXPECT_EQ(high.minimumVisualChangeConfidence(), 1);
  EXPECT_EQ(high.visualEdgeEnergyAmplification(), 16);

  const double inf = std::numeric_limits<double>::infinity();
  // Values that are not finite are replaced by the defaults and not clamped, so an infinite
  // settling ratio becomes 0.002 instead of 1.
  const RetinaFlowConfiguration notFinite(30, 1'000'000, kNaN, inf, 1, 2, 0, 1, 0, 1, kNaN, -inf);
  EXPECT_EQ(notFinite.motionDirtyRatio(), 0.12);
  EXPECT_EQ(notFinite.settlingDirtyRatio(), 0.002);
  EXPECT_EQ(notFinite.minimumVisualChangeConfidence(), 0.8);
  EXPECT_EQ(notFinite.visualEdgeEnergyAmplification(), 4);

  // The settling threshold never exceeds the motion threshold.
  const RetinaFlowConfiguration crossed(60, 1'000'000, 0.01, 0.05, 1, 2, 0, 1, 0, 1, 0.8, 4);
  EXPECT_EQ(crossed.settlingDirtyRatio(), 0.01);
}

TEST_F(RetinaFlowPolicyTest, SmallChangeSettlesThenRefinesWithOneKeyframe) {
  // The change of 0.005 is above 0.002 but below 0.12, and it is the first in a row, so it
  // settles. It also arms a key frame that is only sent once the picture holds still.
  auto decision = policy.evaluate(changed(1'000 * kMs, 5));  // 0.5 % of the frame
  EXPECT_EQ(decision.state, State::settling);
  EXPECT_EQ(decision.dirtyMetadataHealth, RetinaFlowDirtyMetadataHealth::valid);
  EXPECT_DOUBLE_EQ(decision.dirtyRatio.value_or(-1), 0.005);
  EXPECT_EQ(decision.changeSignalSource, RetinaFlowChangeSignalSource::dirtyMetadata);
  EXPECT_EQ(decision.keyframeRequest, std::nullopt) << "the refresh waits for the picture to settle";
  EXPECT_EQ(policy.pendingKeyframe(), Keyframe::settledContent);
  EXPECT_EQ(decision.maximumFPS, 45);
  EXPECT_EQ(decision.baseVideoMaximumBitrateBps, 16'000'000);

  decision = policy.evaluate(timer(1'150 * kMs - 1));
  EXPECT_EQ(decision.state, State::settling);
  // Timers repeat the last frame's measurement.
  EXPECT_DOUBLE_EQ(decision.effectiveChangedRatio.value_or(-1), 0.005);

  // The stillness time is inclusive: 1,000 + 150 ms refines, one microsecond earlier does not. The
  // timer repeats the old ratio of 0.005, but that must not count as a new change, or the clock
  // would never run out.
  decision = policy.evaluate(timer(1'150 * kMs));
  EXPECT_EQ(decision.state, State::detailRefinement);
  EXPECT_EQ(decision.keyframeRequest, Keyframe::settledContent);
  EXPECT_EQ(decision.maximumFPS, 15);
  EXPECT_EQ(decision.baseVideoMaximumBitrateBps, 8'000'000);
  EXPECT_EQ(decision.totalMaximumBitrateBps, 8'000'000);
  EXPECT_EQ(decision.detailMaximumBitrateBps, 0);

  // The armed key frame is spent by the step into refinement; staying there does not ask for
  // another.
  decision = policy.evaluate(quiet(1'200 * kMs));
  EXPECT_EQ(decision.state, State::detailRefinement);
  EXPECT_EQ(decision.keyframeRequest, std::nullopt);
}

TEST_F(RetinaFlowPolicyTest, QuietFramesAlsoRefineAndEachChangeRestartsTheStillnessClock) {
  policy.evaluate(changed(0, 5));
  policy.evaluate(quiet(100 * kMs));
  // The quiet frame at 100 ms broke the run, so this change is again the first in a row and does
  // not reach the threshold of two.
  EXPECT_EQ(policy.evaluate(changed(140 * kMs, 3)).state, State::settling) << "one changing frame after a quiet one";
  EXPECT_EQ(policy.stableSinceMicros(), 140 * kMs);
  // Counted from the change at 140 ms, 289 ms is 149 ms of stillness, 1 ms too few. Counted from
  // the first change at 0 it would already have refined.
  EXPECT_EQ(policy.evaluate(quiet(289 * kMs)).state, State::settling);
  const auto decision = policy.evaluate(quiet(290 * kMs));
  EXPECT_EQ(decision.state, State::detailRefinement);
  EXPECT_EQ(decision.keyframeRequest, Keyframe::settledContent);
}

TEST_F(RetinaFlowPolicyTest, ActivityHoldsMotion) {
  EXPECT_EQ(policy.evaluate(pulse(0, RetinaFlowActivity::keyboard())).state, State::motion);
  // The hold covers 0 up to but not including 120,000 µs, so this sample is the last microsecond
  // of motion and the next one settles.
  EXPECT_EQ(policy.evaluate(quiet(119'999)).state, State::motion);
  EXPECT_EQ(policy.evaluate(quiet(120'000)).state, State::settling);

  // An empty pulse changes nothing; activity on a frame starts a new hold.
  EXPECT_EQ(policy.evaluate(pulse(130'000, RetinaFlowActivity{})).state, State::settling);
  EXPECT_EQ(policy.evaluate(quiet(140'000, RetinaFlowActivity::scroll())).state, State::motion);
  // The hold runs from the frame that carried the scroll: 140,000 + 120,000.
  EXPECT_EQ(policy.activityMotionHoldUntilMicros(), 260'000u);
}

TEST_F(RetinaFlowPolicyTest, ActivityHoldSaturatesAtTheEndOfTime) {
  // Only 10 µs are left before the counter's end, so adding the 120,000 µs hold would wrap round
  // to a small number and the hold would seem long expired.
  const std::uint64_t late = std::numeric_limits<std::uint64_t>::max() - 10;
  policy.evaluate(pulse(late, RetinaFlowActivity::pointerMotion()));
  EXPECT_EQ(policy.activityMotionHoldUntilMicros(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(RetinaFlowPolicyTest, ContinuousOrLargeChangeIsMotion) {
  EXPECT_EQ(policy.evaluate(changed(0, 5)).state, State::settling);
  EXPECT_EQ(policy.evaluate(changed(16 * kMs, 5)).state, State::motion) << "second changing frame in a row";
  EXPECT_EQ(policy.evaluate(quiet(33 * kMs)).state, State::settling);
  // 120 of 1000 rows is exactly 0.12, so the motion threshold is inclusive and one such frame is
  // enough without a run.
  EXPECT_EQ(policy.evaluate(changed(50 * kMs, 120)).state, State::motion) << "12 % at once";
  // Below the settling threshold (0.1 %) a frame does not count as changing.
  EXPECT_EQ(policy.evaluate(changed(66 * kMs, 1)).state, State::settling);
  EXPECT_EQ(policy.consecutiveChangingFrames(), 0);
}

// Frames without a measurement are treated as motion from the first one on, since stillness cannot
// be shown. The fallback reason and its recovery key frame wait until the fifth in a row.
TEST_F(RetinaFlowPolicyTest, UnreliableChangeMeasurementFallsBackAfterTheLimit) {
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    const auto decision = policy.evaluate(blind(i * 16 * kMs));
    EXPECT_EQ(decision.state, State::motion);
    EXPECT_EQ(decision.fallbackReason, std::nullopt);
    EXPECT_EQ(decision.consecutiveUnhealthyDirtyFrames, i);
    EXPECT_EQ(decision.dirtyMetadataHealth, RetinaFlowDirtyMetadataHealth::missing);
    EXPECT_EQ(decision.changeSignalSource, RetinaFlowChangeSignalSource::unavailable);
  }
  auto decision = policy.evaluate(blind(80 * kMs));
  // No key frame has been sent before, so the minimum interval does not hold this one back.
  EXPECT_EQ(decision.fallbackReason, Fallback::dirtyMetadataUnreliable);
  EXPECT_EQ(decision.keyframeRequest, Keyframe::dirtyMetadataRecovery);
  EXPECT_EQ(decision.consecutiveUnhealthyDirtyFrames, 5);

  decision = policy.evaluate(blind(96 * kMs));
  EXPECT_EQ(decision.fallbackReason, Fallback::dirtyMetadataUnreliable);
  EXPECT_EQ(decision.keyframeRequest, std::nullopt) << "no second recovery key frame";
  // No cooldown reason either: the request was not merely delayed, none is pending. The count also
  // stays at the limit of 5 instead of growing.
  EXPECT_EQ(decision.keyframeCooldownReason, std::nullopt);
  EXPECT_EQ(decision.consecutiveUnhealthyDirtyFrames, 5);

  // Timers neither settle nor clear the fallback.
  decision = policy.evaluate(timer(2'000 * kMs));
  EXPECT_EQ(decision.state, State::motion);
  EXPECT_EQ(decision.fallbackReason, Fallback::dirtyMetadataUnreliable);

  // The first frame with a usable measurement ends the fallback.
  decision = policy.evaluate(quiet(2'016 * kMs));
  EXPECT_EQ(decision.fallbackReason, std::nullopt);
  EXPECT_EQ(decision.consecutiveUnhealthyDirtyFrames, 0);
  // The measured quiet frame ends the fallback but does not jump straight to refinement.
  EXPECT_EQ(decision.state, State::settling);
}

// The fallback ratio is the larger of the changed fraction and four times the edge energy, capped
// at 1. For {0.001, 0.01, 0.9} that is 0.04, and for {0.1, 0.5, 1.0} the product 2.0 becomes 1.0.
// A confidence of exactly 0.8 is accepted.
TEST_F(RetinaFlowPolicyTest, ContradictoryRectanglesFallBackToTheLumaAnalysis) {
  struct Case {
    const char* name;
    RetinaFlowVisualChangeSample visual;
    RetinaFlowChangeSignalSource source;
    std::optional<double> ratio;
  };
  const std::vector<Case> cases = {
      {"edge energy amplified", {0.001, 0.01, 0.9}, RetinaFlowChangeSignalSource::gpuLumaFallback, 0.04},
      {"changed fraction larger", {0.3, 0.01, 0.8}, RetinaFlowChangeSignalSource::gpuLumaFallback, 0.3},
      {"amplification capped at 1", {0.1, 0.5, 1.0}, RetinaFlowChangeSignalSource::gpuLumaFallback, 1.0},
      {"confidence too low", {0.3, 0.01, 0.79}, RetinaFlowChangeSignalSource::unavailable, std::nullopt},
      {"NaN fraction", {kNaN, 0.01, 0.9}, RetinaFlowChangeSignalSource::unavailable, std::nullopt},
      {"fraction above 1", {1.5, 0.01, 0.9}, RetinaFlowChangeSignalSource::unavailable, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own policy, as the count of unmeasured frames checked below would
    // otherwise carry over from case to case.
    RetinaFlowPolicy fresh(hostConfiguration());
    // The rectangle ends at column 999 + 2 = 1001 on a frame 1000 wide, which makes the list
    // contradictory.
    auto sample = frame(0, std::vector<RetinaFlowPixelRect>{{999, 0, 2, 2}}, {});
    sample.visualChange = c.visual;
    const auto decision = fresh.evaluate(sample);
    EXPECT_EQ(decision.dirtyMetadataHealth, RetinaFlowDirtyMetadataHealth::contradictory);
    EXPECT_EQ(decision.dirtyRatio, std::nullopt);
    EXPECT_EQ(decision.changeSignalSource, c.source);
    ASSERT_EQ(decision.effectiveChangedRatio.has_value(), c.ratio.has_value());
    if (c.ratio) {
      EXPECT_DOUBLE_EQ(*decision.effectiveChangedRatio, *c.ratio);
    }
    // A usable luma result counts as a measurement, so the frame adds to the unhealthy run only
    // when both sources fail.
    EXPECT_EQ(fresh.consecutiveUnhealthyDirtyFrames(), c.ratio ? 0 : 1);
  }
}

TEST_F(RetinaFlowPolicyTest, BackwardsTimeForcesMotionAndARecoveryKeyframe) {
  policy.evaluate(changed(5'000 * kMs, 5));
  policy.evaluate(timer(5'150 * kMs));
  ASSERT_EQ(policy.state(), State::detailRefinement);  // settled key frame sent at 5.15 s

  auto decision = policy.evaluate(changed(9'000 * kMs, 1));
  // Time steps back by one second. This puts the unhealthy count straight at its limit of 5,
  // although the frame itself carries a readable list. The key frame goes out at once because 8.0
  // s is 2.85 s after the one at 5.15 s.
  decision = policy.evaluate(quiet(8'000 * kMs));
  EXPECT_EQ(decision.state, State::motion);
  EXPECT_EQ(decision.fallbackReason, Fallback::nonMonotonicTimestamp);
  EXPECT_EQ(decision.keyframeRequest, Keyframe::dirtyMetadataRecovery);
  EXPECT_EQ(decision.consecutiveUnhealthyDirtyFrames, 5);
  EXPECT_EQ(policy.lastTimestampMicros(), 8'000 * kMs);

  // The next sample is compared with the earlier time, and the fallback holds until a frame is
  // measured; settling timers cannot refine meanwhile.
  decision = policy.evaluate(timer(8'500 * kMs));
  EXPECT_EQ(decision.fallbackReason, Fallback::dirtyMetadataUnreliable);
  EXPECT_EQ(decision.state, State::motion);
  decision = policy.evaluate(quiet(8'600 * kMs));
  EXPECT_EQ(decision.fallbackReason, std::nullopt);
}

TEST_F(RetinaFlowPolicyTest, KeyframeWithinTheMinimumIntervalWaits) {
  policy.evaluate(changed(0, 5));
  ASSERT_EQ(policy.evaluate(timer(150 * kMs)).keyframeRequest, Keyframe::settledContent);

  // Backwards time arms a recovery key frame only 50 ms after the last one.
  auto decision = policy.evaluate(timer(100 * kMs));
  EXPECT_EQ(decision.keyframeRequest, std::nullopt);
  EXPECT_EQ(decision.keyframeCooldownReason, Keyframe::dirtyMetadataRecovery);
  decision = policy.evaluate(timer(2'149 * kMs));
  EXPECT_EQ(decision.keyframeCooldownReason, Keyframe::dirtyMetadataRecovery);
  decision = policy.evaluate(timer(2'150 * kMs));
  EXPECT_EQ(decision.keyframeRequest, Keyframe::dirtyMetadataRecovery);
  EXPECT_EQ(decision.keyframeCooldownReason, std::nullopt);
  // Sending clears the pending request, so it goes out once.
  EXPECT_EQ(policy.pendingKeyframe(), std::nullopt);
}

// A quantiser of 24 or less means low pressure and 38 or more high. Absent, negative and NaN
// values are nominal, whereas 0 is a real reading and counts as low.
TEST(RetinaFlowPolicyRulesTest, QualityPressureFromTheQuantiser) {
  using Q = RetinaFlowQualityPressure;
  EXPECT_EQ(RetinaFlowPolicy::qualityPressure(std::nullopt), Q::nominal);
  EXPECT_EQ(RetinaFlowPolicy::qualityPressure(-1), Q::nominal);
  EXPECT_EQ(RetinaFlowPolicy::qualityPressure(kNaN), Q::nominal);
  EXPECT_EQ(RetinaFlowPolicy::qualityPressure(0), Q::low);
  EXPECT_EQ(RetinaFlowPolicy::qualityPressure(24), Q::low);
  EXPECT_EQ(RetinaFlowPolicy::qualityPressure(24.5), Q::nominal);
  EXPECT_EQ(RetinaFlowPolicy::qualityPressure(37.9), Q::nominal);
  EXPECT_EQ(RetinaFlowPolicy::qualityPressure(38), Q::high);
}

// Brings a fresh policy into `state` and evaluates one timer sample there with `network`.
RetinaFlowDecision decideIn(const RetinaFlowConfiguration& configuration, State state,
                            const RetinaFlowNetworkSample& network) {
  // A fresh policy answers a timer with motion, so that state needs no preparation.
  RetinaFlowPolicy policy(configuration);
  std::uint64_t t = 0;
  if (state != State::motion) policy.evaluate(changed(t, 5));
  // In the settling case the timer shares time 0 with the frame before it; equal timestamps do not
  // count as going back.
  if (state == State::detailRefinement) t += 150 * kMs;
  const auto decision = policy.evaluate(timer(t, network));
  // Checks that the preparation worked, so a changed state rule is not mistaken for a wrong table
  // value.
  EXPECT_EQ(decision.state, state);
  return decision;
}

TEST(RetinaFlowPolicyRulesTest, BitrateTableForEveryStateAndPressure) {
  const RetinaFlowNetworkSample normal{};
  const RetinaFlowNetworkSample constrained{.estimatedAvailableBitrateBps = 10'000'000};
  const RetinaFlowNetworkSample severe{.estimatedAvailableBitrateBps = 5'000'000};
  const std::vector<std::pair<State, RetinaFlowNetworkSample>> rows = {
      {State::motion, normal},           {State::motion, constrained},           {State::motion, severe},
      {State::settling, normal},         {State::settling, constrained},         {State::settling, severe},
      {State::detailRefinement, normal}, {State::detailRefinement, constrained}, {State::detailRefinement, severe},
  };
  // Rows follow the order of `rows` and columns that of `qp`. In motion the quantiser has no
  // effect. In the other states a low one lowers the limit, 16,000,000 to 13,600,000, while a high
  // one raises it to 20,000,000 only on a normal network; under pressure it stays at the nominal
  // value.
  const std::int64_t expected[9][3] = {
      {28'000'000, 28'000'000, 28'000'000}, {8'900'000, 8'900'000, 8'900'000}, {5'000'000, 5'000'000, 5'000'000},
      {13'600'000, 16'000'000, 20'000'000}, {4'300'000, 5'100'000, 5'100'000}, {2'400'000, 2'800'000, 2'800'000},
      {6'800'000, 8'000'000, 10'000'000},   {2'100'000, 2'500'000, 2'500'000}, {1'200'000, 1'400'000, 1'400'000},
  };
  const double qp[3] = {20, 30, 40};  // low, nominal, high
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (std::size_t column = 0; column < 3; ++column) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      // Copied so that setting the quantiser for one column does not change the row's sample.
      auto network = rows[row].second;
      network.averageQP = qp[column];
      const auto decision = decideIn(hostConfiguration(), rows[row].first, network);
      EXPECT_EQ(decision.baseVideoMaximumBitrateBps, expected[row][column]);
      EXPECT_EQ(decision.totalMaximumBitrateBps, expected[row][column]);
      EXPECT_EQ(decision.detailMaximumBitrateBps, 0);
    }
  }
}

// Neither sample carries a bitrate estimate, so the frame rate must follow from the pressure level
// alone. Constrained pressure leaves motion at 60 and refinement at 15; only severe pressure
// lowers them, to 30 and 8.
TEST(RetinaFlowPolicyRulesTest, FrameRateTableAndReceiverCeiling) {
  const RetinaFlowNetworkSample severe{.encoderQueueDepthFrames = 3};
  const RetinaFlowNetworkSample constrained{.roundTripTimeMilliseconds = 150};
  EXPECT_EQ(decideIn(hostConfiguration(), State::motion, {}).maximumFPS, 60);
  EXPECT_EQ(decideIn(hostConfiguration(), State::motion, constrained).maximumFPS, 60);
  EXPECT_EQ(decideIn(hostConfiguration(), State::motion, severe).maximumFPS, 30);
  EXPECT_EQ(decideIn(hostConfiguration(), State::settling, {}).maximumFPS, 45);
  EXPECT_EQ(decideIn(hostConfiguration(), State::settling, severe).maximumFPS, 24);
  EXPECT_EQ(decideIn(hostConfiguration(), State::detailRefinement, constrained).maximumFPS, 15);
  EXPECT_EQ(decideIn(hostConfiguration(), State::detailRefinement, severe).maximumFPS, 8);

  EXPECT_EQ(decideIn(hostConfiguration(30), State::motion, {}).maximumFPS, 30);
  // The receiver's limit is a cap and not a scale: 30 cuts motion from 60, but settling under
  // severe pressure is already at 24 and stays there.
  EXPECT_EQ(decideIn(hostConfiguration(30), State::settling, severe).maximumFPS, 24);
}

TEST(RetinaFlowPolicyRulesTest, LowCeilingStillLeavesTheFloor) {
  const RetinaFlowNetworkSample severe{.estimatedAvailableBitrateBps = 1'000'000};
  // Refinement under severe pressure gets only a small part of the ceiling, which from 150,000 bps
  // would fall below one 100,000 step; the floor keeps it at 100,000.
  const auto decision = decideIn(hostConfiguration(60, 150'000), State::detailRefinement, severe);
  EXPECT_EQ(decision.baseVideoMaximumBitrateBps, 100'000);
  // The ceiling is rounded down to whole 100 kbps steps, so 150 kbps leaves 100 kbps.
  EXPECT_EQ(decideIn(hostConfiguration(60, 150'000), State::motion, {}).baseVideoMaximumBitrateBps, 100'000);
  EXPECT_EQ(decideIn(hostConfiguration(60, 12'345'678), State::motion, {}).baseVideoMaximumBitrateBps, 12'300'000);
}

}  // namespace
}  // namespace vesk::media
