/*
 * Checks how a stream of quality decisions is condensed into interval reports. Each record call
 * adds one sample with its decision and may return a snapshot, either because the state changed or
 * because the interval ran out; finish closes the last interval. A report clears the interval's
 * counters and dwell times, but the current state, the last plan and input still waiting for
 * motion carry over. The tests therefore feed ordered timelines and look at what falls on each
 * side of a report. The latency histogram behind the percentiles is tested on its own first.
 */
#include "core/media/quality/RetinaFlowObservabilityAccumulator.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::media {
namespace {

using State = RetinaFlowState;
using Trigger = RetinaFlowObservabilityTrigger;
using Kind = RetinaFlowSampleKind;
using Snapshot = std::optional<RetinaFlowObservabilitySnapshot>;

// Times are in microseconds, so multiplying by this turns milliseconds into the unit the
// accumulator takes.
constexpr std::uint64_t kMs = 1'000;

// The default kind is a timer, which counts as a decision but not as a captured frame or an
// activity.
RetinaFlowSample sampleAt(std::uint64_t t, Kind kind = Kind::settlingTimer, RetinaFlowActivity activity = {}) {
  return RetinaFlowSample{.monotonicMicros = t, .kind = kind, .activity = activity};
}

RetinaFlowDecision decisionIn(State state, std::int64_t fps = 60, std::int64_t bitrate = 28'000'000) {
  RetinaFlowDecision decision;
  decision.state = state;
  decision.maximumFPS = fps;
  decision.baseVideoMaximumBitrateBps = bitrate;
  decision.totalMaximumBitrateBps = bitrate;
  return decision;
}

class RetinaFlowObservabilityTest : public ::testing::Test {
 protected:
  // The host's settings: a report every 10 s, transition reports at most once a second.
  RetinaFlowObservabilityAccumulator accumulator{RetinaFlowObservabilityConfiguration(10'000 * kMs, 1'000 * kMs)};

  // The sample time doubles as the observation time, and no activity time is given, so tests using
  // this helper exercise only dwell and report timing.
  Snapshot at(std::uint64_t t, State state) { return accumulator.record(sampleAt(t), decisionIn(state), t); }
};

// A latency equal to a bound stays in that bucket: 16,667 reports 16,667, while 16,668 moves on to
// 33,333. Zero has a bucket of its own, and 2,000,000 lies beyond the last finite bound, so its
// upper bound is the largest 64-bit value.
TEST(LatencyHistogramTest, BucketBoundsAreInclusive) {
  struct Case {
    std::uint64_t latency;
    std::uint64_t bound;
  };
  const std::vector<Case> cases = {
      {0, 0}, {1, 50}, {50, 50}, {16'667, 16'667}, {16'668, 33'333}, {1'000'000, 1'000'000},
      {2'000'000, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latency);
    LatencyHistogram histogram;
    histogram.record(c.latency);
    EXPECT_EQ(histogram.percentileUpperBound(1), c.bound);
    EXPECT_EQ(histogram.maximumMicros(), c.latency);
  }
}

TEST(LatencyHistogramTest, PercentileUpperBounds) {
  LatencyHistogram histogram;
  EXPECT_EQ(histogram.percentileUpperBound(0.5), std::nullopt);
  // The three latencies fall into the buckets ending at 50, 100 and 8,000. The 0.5 percentile is
  // the second of them and answers 100, and 0.95 is the third and answers 8,000. The maximum is
  // kept exactly, so it can be lower than a percentile's bound.
  for (std::uint64_t latency : {10, 60, 5'000}) histogram.record(latency);
  EXPECT_EQ(histogram.count(), 3u);
  EXPECT_EQ(histogram.percentileUpperBound(0.5), 100u);
  EXPECT_EQ(histogram.percentileUpperBound(0.95), 8'000u);
  EXPECT_EQ(histogram.percentileUpperBound(-1), 50u) << "at least the first latency";
  // Fractions outside 0 to 1 are clamped: -1 above gives the first latency's bucket and 7 the last
  // one's.
  EXPECT_EQ(histogram.percentileUpperBound(7), 8'000u);
  EXPECT_EQ(histogram.maximumMicros(), 5'000u);
}

// The first decision only sets the starting state. Counting it as a change would produce a report
// at time 0 with an empty interval.
TEST_F(RetinaFlowObservabilityTest, FirstDecisionIsNeverATransition) {
  EXPECT_EQ(at(0, State::settling), std::nullopt);
  const auto snapshot = accumulator.finish(500 * kMs);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->trigger, Trigger::deactivation);
  EXPECT_EQ(snapshot->stateTransitionCount, 0u);
  EXPECT_EQ(snapshot->currentState, State::settling);
  EXPECT_EQ(snapshot->settlingDwellMicros, 500 * kMs) << "finish extends the last state to the end";
  EXPECT_EQ(snapshot->intervalDurationMicros(), 500 * kMs);
}

TEST_F(RetinaFlowObservabilityTest, TransitionReportsAreRateLimited) {
  at(0, State::motion);
  auto report = at(100 * kMs, State::settling);
  ASSERT_TRUE(report.has_value()) << "the first transition is reported at once";
  EXPECT_EQ(report->trigger, Trigger::stateTransition);
  EXPECT_EQ(report->stateTransitionCount, 1u);
  EXPECT_EQ(report->motionDwellMicros, 100 * kMs);
  EXPECT_EQ(report->intervalStartMicros, 0u);
  EXPECT_EQ(report->intervalEndMicros, 100 * kMs);

  // This transition is withheld but not lost: it is still counted, and the next report carries it.
  EXPECT_EQ(at(600 * kMs, State::motion), std::nullopt) << "0.5 s after the last report";
  // Exactly one second after the last report is enough. The interval runs from 100 to 1,100 ms and
  // splits into 500 ms of settling and 500 ms of motion; the decision at 100 ms closed the
  // previous report, so only two decisions are left for this one.
  report = at(1'100 * kMs, State::settling);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->stateTransitionCount, 2u);
  EXPECT_EQ(report->decisionCount, 2u);
  EXPECT_EQ(report->settlingDwellMicros, 500 * kMs);
  EXPECT_EQ(report->motionDwellMicros, 500 * kMs);
  EXPECT_EQ(report->intervalStartMicros, 100 * kMs);
}

TEST_F(RetinaFlowObservabilityTest, PeriodicReportAfterTheInterval) {
  at(1'000 * kMs, State::detailRefinement);
  EXPECT_EQ(at(6'000 * kMs, State::detailRefinement), std::nullopt);
  // The interval starts at the first decision, at 1,000 ms, so 10,999 ms is still 1 ms short of
  // ten seconds and 11,000 ms is due.
  EXPECT_EQ(at(10'999 * kMs, State::detailRefinement), std::nullopt);
  const auto report = at(11'000 * kMs, State::detailRefinement);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->trigger, Trigger::periodic);
  EXPECT_EQ(report->decisionCount, 4u);
  EXPECT_EQ(report->detailDwellMicros, 10'000 * kMs);
  EXPECT_EQ(report->capturedFrameDecisionCount, 0u);
  EXPECT_EQ(report->dirtySampleCount(), 0u);
  // Without captured frames there is nothing to divide by, so the fraction is absent and not 0.
  EXPECT_EQ(report->dirtyValidFraction(), std::nullopt);

  EXPECT_EQ(accumulator.finish(11'000 * kMs), std::nullopt) << "nothing since the report";
  // Time alone is enough for a closing report: 1 ms of further dwell is unreported, although no
  // decision was added.
  EXPECT_TRUE(accumulator.finish(11'001 * kMs).has_value());
}

TEST_F(RetinaFlowObservabilityTest, FinishWithoutAnyDecisionReportsNothing) {
  EXPECT_EQ(accumulator.finish(5 * kMs), std::nullopt);
}

// Earlier times are raised to the last observed one. With unsigned times, 3,000 - 5,000 ms would
// otherwise wrap round to an enormous dwell.
TEST_F(RetinaFlowObservabilityTest, ObservationTimeNeverGoesBack) {
  at(5'000 * kMs, State::motion);
  at(4'000 * kMs, State::motion);
  EXPECT_EQ(accumulator.lastObservedMicros(), 5'000 * kMs);
  const auto snapshot = accumulator.finish(3'000 * kMs);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->intervalEndMicros, 5'000 * kMs);
  EXPECT_EQ(snapshot->motionDwellMicros, 0u);
}

TEST_F(RetinaFlowObservabilityTest, ActivityToMotionLatency) {
  const auto keyboard = RetinaFlowActivity::keyboard();
  // Latency runs from the activity time to the observation time, 20,000 - 900 = 19,100 µs, and
  // lands in the bucket ending at 33,333. The decision is already motion, so nothing stays
  // pending.
  accumulator.record(sampleAt(900, Kind::activityPulse, keyboard), decisionIn(State::motion), 20'000, 900);
  EXPECT_EQ(accumulator.pendingActivityMicros(), std::nullopt);

  // Input whose decision is not motion stays pending; an earlier one replaces it, a later does not.
  // This first change of state is reported at once and carries the first latency.
  const auto report =
      accumulator.record(sampleAt(30'000, Kind::capturedFrame, keyboard), decisionIn(State::settling), 30'100, 30'000);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->activityCount, 2u);
  EXPECT_EQ(report->activityToMotionCount, 1u);
  EXPECT_EQ(report->activityToMotionMaximumMicros, 19'100u);
  EXPECT_EQ(report->activityToMotionP50UpperBoundMicros, 33'333u);
  EXPECT_EQ(accumulator.pendingActivityMicros(), 30'000u) << "pending input survives the report";

  accumulator.record(sampleAt(30'200, Kind::activityPulse, keyboard), decisionIn(State::settling), 30'300, 29'000);
  // Input at 30,400 must not displace the pending 29,000, since the latency is measured from the
  // oldest unanswered input.
  accumulator.record(sampleAt(30'400, Kind::activityPulse, keyboard), decisionIn(State::settling), 30'500, 30'400);
  EXPECT_EQ(accumulator.pendingActivityMicros(), 29'000u);
  // A timer without activity of its own can still answer pending input: 31,000 - 29,000 = 2,000
  // µs. This change of state gives no report, as the last one was under a millisecond ago.
  accumulator.record(sampleAt(31'000), decisionIn(State::motion), 31'000);
  // Without an activity time the sample's own time counts.
  accumulator.record(sampleAt(40'000, Kind::activityPulse, keyboard), decisionIn(State::motion), 40'050);

  const auto snapshot = accumulator.finish(50'000);
  ASSERT_TRUE(snapshot.has_value());
  // The count covers the inputs recorded since the report, at 30,200, 30,400 and 40,000. Only two
  // latencies result, because the first two inputs were answered by a single motion decision.
  EXPECT_EQ(snapshot->activityCount, 3u);
  EXPECT_EQ(snapshot->activityToMotionCount, 2u);
  EXPECT_EQ(snapshot->activityToMotionMaximumMicros, 2'000u);
  EXPECT_EQ(snapshot->activityToMotionP50UpperBoundMicros, 50u);  // 50 and 2,000 µs
  EXPECT_EQ(snapshot->activityToMotionP95UpperBoundMicros, 2'000u);
}

// The state stays motion throughout, so no transition report splits the tallies before finish.
TEST_F(RetinaFlowObservabilityTest, CapturedFrameTallies) {
  auto frame = [](RetinaFlowDirtyMetadataHealth health, std::optional<double> dirty, RetinaFlowChangeSignalSource source,
                  std::optional<double> effective) {
    auto decision = decisionIn(State::motion);
    decision.dirtyMetadataHealth = health;
    decision.dirtyRatio = dirty;
    decision.changeSignalSource = source;
    decision.effectiveChangedRatio = effective;
    return decision;
  };
  using H = RetinaFlowDirtyMetadataHealth;
  using S = RetinaFlowChangeSignalSource;
  const std::vector<RetinaFlowDecision> decisions = {
      frame(H::valid, 0.1, S::dirtyMetadata, 0.1),
      frame(H::valid, 0.3, S::dirtyMetadata, 0.3),
      frame(H::valid, 1.5, S::dirtyMetadata, std::numeric_limits<double>::quiet_NaN()),  // not counted in means
      frame(H::missing, std::nullopt, S::gpuLumaFallback, 0.5),
      frame(H::contradictory, std::nullopt, S::unavailable, std::nullopt),
  };
  std::uint64_t t = 0;
  for (const auto& decision : decisions) {
    t += 10;
    accumulator.record(sampleAt(t, Kind::capturedFrame), decision, t);
  }
  // Samples of other kinds do not count as frames.
  t += 10;
  // The 0.9 would raise both maxima if timers were tallied as frames; it may only add to
  // decisionCount.
  accumulator.record(sampleAt(t, Kind::settlingTimer), frame(H::valid, 0.9, S::dirtyMetadata, 0.9), t);

  const auto s = accumulator.finish(t);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->decisionCount, 6u);
  EXPECT_EQ(s->capturedFrameDecisionCount, 5u);
  EXPECT_EQ(s->capturedMotionDecisionCount, 5u);
  EXPECT_EQ(s->dirtyValidCount, 3u);
  EXPECT_EQ(s->dirtyMissingCount, 1u);
  EXPECT_EQ(s->dirtyContradictoryCount, 1u);
  EXPECT_DOUBLE_EQ(s->dirtyValidFraction().value_or(-1), 0.6);
  // The ratio of 1.5 is out of range, so the mean is (0.1 + 0.3) / 2, yet its frame still counts
  // among the three valid ones. Likewise the NaN is left out of the effective mean, (0.1 + 0.3 +
  // 0.5) / 3, but its source is counted.
  EXPECT_DOUBLE_EQ(s->validDirtyRatioMean.value_or(-1), 0.2);
  EXPECT_EQ(s->validDirtyRatioMaximum, 0.3);
  EXPECT_EQ(s->dirtyMetadataSignalCount, 3u);
  EXPECT_EQ(s->gpuLumaFallbackSignalCount, 1u);
  EXPECT_EQ(s->unavailableChangeSignalCount, 1u);
  EXPECT_DOUBLE_EQ(s->effectiveChangedRatioMean.value_or(-1), 0.3);
  EXPECT_EQ(s->effectiveChangedRatioMaximum, 0.5);
}

TEST_F(RetinaFlowObservabilityTest, FallbackAndKeyframeCounters) {
  auto decision = decisionIn(State::motion);
  decision.fallbackReason = RetinaFlowFallbackReason::nonMonotonicTimestamp;
  decision.keyframeRequest = RetinaFlowKeyframeReason::dirtyMetadataRecovery;
  accumulator.record(sampleAt(1), decision, 1);
  decision.fallbackReason = RetinaFlowFallbackReason::dirtyMetadataUnreliable;
  // The same decision object is used again, so without this reset the recovery request would be
  // counted twice.
  decision.keyframeRequest.reset();
  decision.keyframeCooldownReason = RetinaFlowKeyframeReason::settledContent;
  accumulator.record(sampleAt(2), decision, 2);
  const auto s = accumulator.finish(3);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->nonMonotonicFallbackDecisionCount, 1u);
  EXPECT_EQ(s->dirtyMetadataFallbackDecisionCount, 1u);
  EXPECT_EQ(s->dirtyRecoveryKeyframeAdvisoryCount, 1u);
  EXPECT_EQ(s->settledContentKeyframeAdvisoryCount, 0u);
  // A key frame held back by the cooldown is counted apart from one that was requested, so the
  // advisory count above stays 0.
  EXPECT_EQ(s->settledContentKeyframeCooldownCount, 1u);
  EXPECT_EQ(s->dirtyRecoveryKeyframeCooldownCount, 0u);
}

TEST(RetinaFlowObservabilityPlanTest, ReconfigurationsCountChangesAcrossReports) {
  // The plan given here is the baseline for the first decision, which repeats it and so is no
  // reconfiguration. The step to 45 fps and 16,000,000 bps is the only change before the report.
  RetinaFlowObservabilityAccumulator accumulator(RetinaFlowObservabilityConfiguration(1'000, 1), 60, 28'000'000);
  EXPECT_EQ(accumulator.lastPlan(), (PlanSignature{60, 28'000'000}));
  accumulator.record(sampleAt(0), decisionIn(State::motion, 60, 28'000'000), 0);
  accumulator.record(sampleAt(10), decisionIn(State::motion, 45, 16'000'000), 10);
  auto report = accumulator.record(sampleAt(1'000), decisionIn(State::motion, 45, 16'000'000), 1'000);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->expectedReconfigurationCount, 1u);
  // The same plan right after the report is no reconfiguration.
  accumulator.record(sampleAt(1'010), decisionIn(State::motion, 45, 16'000'000), 1'010);
  // The last plan must outlive the report; if it were cleared with the counters, a repeated plan
  // could no longer be told from a new one.
  EXPECT_EQ(accumulator.finish(1'020)->expectedReconfigurationCount, 0u);

  RetinaFlowObservabilityAccumulator withoutPlan(RetinaFlowObservabilityConfiguration(0, 0), 60, 0);
  // A bitrate of 0 does not make a plan, even with a valid frame rate. The zero intervals are
  // raised to 1 µs.
  EXPECT_EQ(withoutPlan.lastPlan(), std::nullopt);
  EXPECT_EQ(withoutPlan.configuration(), RetinaFlowObservabilityConfiguration(1, 1));
}

}  // namespace
}  // namespace vesk::media
