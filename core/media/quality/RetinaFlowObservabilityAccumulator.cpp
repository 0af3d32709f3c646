/*
 * Turns a stream of RetinaFlow samples and decisions into interval reports. Each `record` call
 * first books the time since the previous observation to the state that was in force, then takes
 * over the new state, raises the interval's counters and decides whether a report is due.
 * `makeSnapshot` copies the tallies into a report and starts the next interval at the moment the
 * last one ended, so consecutive intervals share a boundary. `finish` books the remaining time and
 * closes the interval. The current state, the last plan and an unanswered input outlive a report;
 * the tallies do not.
 */
#include "core/media/quality/RetinaFlowObservabilityAccumulator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::media {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stops at the largest value, since wrapping to 0 would make a very busy counter look idle.
void increment(std::uint64_t& counter) {
  if (counter != kMax) ++counter;
}

// Compares against `kMax - b`, which cannot wrap, instead of testing a sum that already might
// have.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Also rejects NaN and infinity: a single one added to a running sum would spoil the interval's
// mean.
bool isUnitInterval(const std::optional<double>& value) {
  return value && std::isfinite(*value) && *value >= 0 && *value <= 1;
}

void addRatio(double value, double& sum, std::uint64_t& count, std::optional<double>& maximum) {
  sum += value;
  increment(count);
  maximum = std::max(maximum.value_or(value), value);
}

// None for an empty interval, so that "nothing measured" stays distinct from a mean of 0.
std::optional<double> mean(double sum, std::uint64_t count) {
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

// Enum value to array position. The tallies are arrays of 2 or 3 elements and `operator[]` checks
// no bounds, so a new enumerator needs a larger array in `Interval`.
std::size_t index(auto value) { return static_cast<std::size_t>(value); }

}  // namespace

RetinaFlowObservabilityAccumulator::RetinaFlowObservabilityAccumulator(
    RetinaFlowObservabilityConfiguration configuration, std::optional<std::int64_t> initialMaximumFPS,
    std::optional<std::int64_t> initialMaximumBitrateBps)
    : configuration_(configuration) {
  // With a plan seeded here, a first decision that differs from it counts as a reconfiguration;
  // without one, the first decision only sets the plan to compare with.
  if (initialMaximumFPS && initialMaximumBitrateBps && *initialMaximumFPS >= 1 && *initialMaximumBitrateBps >= 1) {
    lastPlan_ = PlanSignature{*initialMaximumFPS, *initialMaximumBitrateBps};
  }
}

// Adds the time since the last observation to the state held during it. Must run before
// `currentState_` and `lastObservedMicros_` are replaced, and `untilMicros` must not be earlier
// than the last observation, or the unsigned difference wraps. Both callers raise it with
// `std::max` first.
void RetinaFlowObservabilityAccumulator::addDwell(std::uint64_t untilMicros) {
  if (!lastObservedMicros_ || !currentState_) return;
  auto& dwell = interval_.dwellMicrosByState[index(*currentState_)];
  dwell = saturatingAdd(dwell, untilMicros - *lastObservedMicros_);
}

std::optional<RetinaFlowObservabilitySnapshot> RetinaFlowObservabilityAccumulator::record(
    const RetinaFlowSample& sample, const RetinaFlowDecision& decision, std::uint64_t nowMicros,
    std::optional<std::uint64_t> activityMicros) {
  // With the last observation at 5,000 µs, a sample stamped 4,000 is taken as 5,000: it adds no
  // dwell time but still counts as a decision.
  const std::uint64_t t = std::max(sample.monotonicMicros, lastObservedMicros_.value_or(0));
  if (!intervalStartMicros_) intervalStartMicros_ = t;

  const RetinaFlowState state = decision.state;
  addDwell(t);
  // The first decision has no earlier state and so is no transition.
  const bool transition = currentState_ && *currentState_ != state;
  if (transition) increment(interval_.stateTransitionCount);
  currentState_ = state;
  lastObservedMicros_ = t;
  increment(interval_.decisionCount);

  if (sample.kind == RetinaFlowSampleKind::capturedFrame) {
    increment(interval_.capturedFrameDecisionCount);
    increment(interval_.capturedDecisionCountByState[index(state)]);
    increment(interval_.dirtyCountByHealth[index(decision.dirtyMetadataHealth)]);
    // A frame judged valid but without a usable ratio still counts in the health tally, so the
    // ratio's count can be smaller than the valid count.
    if (decision.dirtyMetadataHealth == RetinaFlowDirtyMetadataHealth::valid && isUnitInterval(decision.dirtyRatio)) {
      addRatio(*decision.dirtyRatio, interval_.validDirtyRatioSum, interval_.validDirtyRatioCount,
               interval_.validDirtyRatioMaximum);
    }
    increment(interval_.signalCountBySource[index(decision.changeSignalSource)]);
    if (isUnitInterval(decision.effectiveChangedRatio)) {
      addRatio(*decision.effectiveChangedRatio, interval_.effectiveChangedRatioSum,
               interval_.effectiveChangedRatioCount, interval_.effectiveChangedRatioMaximum);
    }
  }

  if (decision.fallbackReason) increment(interval_.fallbackCountByReason[index(*decision.fallbackReason)]);
  if (decision.keyframeRequest) increment(interval_.keyframeAdvisoryCountByReason[index(*decision.keyframeRequest)]);
  if (decision.keyframeCooldownReason) {
    increment(interval_.keyframeCooldownCountByReason[index(*decision.keyframeCooldownReason)]);
  }

  if (!sample.activity.isEmpty()) {
    increment(interval_.activityCount);
    // The earliest unanswered input is what the latency is measured from.
    const std::uint64_t activity = activityMicros.value_or(sample.monotonicMicros);
    // Example: inputs at 1,000 and 1,500 µs leave 1,000 pending, and a motion decision made at
    // 4,000 records 3,000. The pending time is kept across reports until motion answers it, so the
    // latency lands in the interval of the answer.
    pendingActivityMicros_ = std::min(pendingActivityMicros_.value_or(activity), activity);
  }
  if (state == RetinaFlowState::motion && pendingActivityMicros_) {
    // The input time and the decision time are separate arguments, so an input stamped later than
    // the decision gives 0, not a wrapped difference.
    const std::uint64_t latency = nowMicros >= *pendingActivityMicros_ ? nowMicros - *pendingActivityMicros_ : 0;
    interval_.activityToMotionLatency.record(latency);
    pendingActivityMicros_.reset();
  }

  const PlanSignature plan{decision.maximumFPS, decision.baseVideoMaximumBitrateBps};
  if (lastPlan_ && *lastPlan_ != plan) increment(interval_.expectedReconfigurationCount);
  lastPlan_ = plan;

  // The first transition reports at once. Later ones need the minimum gap since a report of
  // whichever trigger: with a gap of 1,000,000 µs and a report at 5,000,000, a transition at
  // 5,400,000 is not due, but its count stays in the tallies for the next report.
  const bool transitionDue =
      transition && (!lastReportMicros_ || (t >= *lastReportMicros_ &&
                                            t - *lastReportMicros_ >=
                                                configuration_.minimumTransitionReportIntervalMicros));
  if (transitionDue) return makeSnapshot(RetinaFlowObservabilityTrigger::stateTransition, t);
  // Checked after the transition, so one call gives at most one report, and a transition report
  // also restarts the periodic interval.
  const bool periodicDue =
      configuration_.periodicReportIntervalMicros == 0 ||
      (t >= *intervalStartMicros_ && t - *intervalStartMicros_ >= configuration_.periodicReportIntervalMicros);
  if (periodicDue) return makeSnapshot(RetinaFlowObservabilityTrigger::periodic, t);
  return std::nullopt;
}

std::optional<RetinaFlowObservabilitySnapshot> RetinaFlowObservabilityAccumulator::finish(std::uint64_t nowMicros) {
  if (!intervalStartMicros_ || !currentState_) return std::nullopt;
  const std::uint64_t end = std::max(nowMicros, lastObservedMicros_.value_or(0));
  // An interval without decisions still gives a report when time has passed: after a report at
  // 10,000 µs, finishing at 12,000 yields 2,000 µs of dwell in the current state.
  if (interval_.decisionCount == 0 && *intervalStartMicros_ >= end) return std::nullopt;
  addDwell(end);
  lastObservedMicros_ = end;
  return makeSnapshot(RetinaFlowObservabilityTrigger::deactivation, end);
}

RetinaFlowObservabilitySnapshot RetinaFlowObservabilityAccumulator::makeSnapshot(RetinaFlowObservabilityTrigger trigger,
                                                                                 std::uint64_t endMicros) {
  using State = RetinaFlowState;
  using Health = RetinaFlowDirtyMetadataHealth;
  using Source = RetinaFlowChangeSignalSource;
  using Fallback = RetinaFlowFallbackReason;
  using Keyframe = RetinaFlowKeyframeReason;
  // A reference, not a copy: `interval_` may be cleared only after the snapshot has been filled
  // from it.
  const Interval& i = interval_;
  const auto& latency = i.activityToMotionLatency;

  RetinaFlowObservabilitySnapshot snapshot{
      .trigger = trigger,
      .intervalStartMicros = intervalStartMicros_.value_or(endMicros),
      .intervalEndMicros = endMicros,
      .currentState = currentState_.value_or(State::motion),
      .decisionCount = i.decisionCount,
      .capturedFrameDecisionCount = i.capturedFrameDecisionCount,
      .capturedMotionDecisionCount = i.capturedDecisionCountByState[index(State::motion)],
      .capturedSettlingDecisionCount = i.capturedDecisionCountByState[index(State::settling)],
      .capturedDetailDecisionCount = i.capturedDecisionCountByState[index(State::detailRefinement)],
      .stateTransitionCount = i.stateTransitionCount,
      .expectedReconfigurationCount = i.expectedReconfigurationCount,
      .dirtyValidCount = i.dirtyCountByHealth[index(Health::valid)],
      .dirtyMissingCount = i.dirtyCountByHealth[index(Health::missing)],
      .dirtyContradictoryCount = i.dirtyCountByHealth[index(Health::contradictory)],
      .validDirtyRatioMean = mean(i.validDirtyRatioSum, i.validDirtyRatioCount),
      .validDirtyRatioMaximum = i.validDirtyRatioMaximum,
      .dirtyMetadataSignalCount = i.signalCountBySource[index(Source::dirtyMetadata)],
      .gpuLumaFallbackSignalCount = i.signalCountBySource[index(Source::gpuLumaFallback)],
      .unavailableChangeSignalCount = i.signalCountBySource[index(Source::unavailable)],
      .effectiveChangedRatioMean = mean(i.effectiveChangedRatioSum, i.effectiveChangedRatioCount),
      .effectiveChangedRatioMaximum = i.effectiveChangedRatioMaximum,
      .motionDwellMicros = i.dwellMicrosByState[index(State::motion)],
      .settlingDwellMicros = i.dwellMicrosByState[index(State::settling)],
      .detailDwellMicros = i.dwellMicrosByState[index(State::detailRefinement)],
      .activityCount = i.activityCount,
      .activityToMotionCount = latency.count(),
      .activityToMotionP50UpperBoundMicros = latency.percentileUpperBound(0.5),
      .activityToMotionP95UpperBoundMicros = latency.percentileUpperBound(0.95),
      .activityToMotionMaximumMicros = latency.maximumMicros(),
      .dirtyMetadataFallbackDecisionCount = i.fallbackCountByReason[index(Fallback::dirtyMetadataUnreliable)],
      .nonMonotonicFallbackDecisionCount = i.fallbackCountByReason[index(Fallback::nonMonotonicTimestamp)],
      .settledContentKeyframeAdvisoryCount = i.keyframeAdvisoryCountByReason[index(Keyframe::settledContent)],
      .dirtyRecoveryKeyframeAdvisoryCount = i.keyframeAdvisoryCountByReason[index(Keyframe::dirtyMetadataRecovery)],
      .settledContentKeyframeCooldownCount = i.keyframeCooldownCountByReason[index(Keyframe::settledContent)],
      .dirtyRecoveryKeyframeCooldownCount = i.keyframeCooldownCountByReason[index(Keyframe::dirtyMetadataRecovery)],
  };

  // Start and last observation move together, so the next `addDwell` counts from this boundary and
  // no time is booked twice.
  intervalStartMicros_ = endMicros;
  lastObservedMicros_ = endMicros;
  lastReportMicros_ = endMicros;
  interval_ = Interval{};
  return snapshot;
}

}  // namespace vesk::media
