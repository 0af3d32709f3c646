/*
 * Turns the accumulator's running state into a self-contained snapshot, and derives the totals and
 * fractions of its summary types. The `summarize` overloads reduce each histogram, duration series
 * and memory trend to a few figures, and `snapshot` combines these with plain copies of the
 * counters. Taking a snapshot is a const operation that works both during a run and after
 * finalization; the phase decides the end time and the termination reported.
 */
#include "core/qualification/RecoverySoakSnapshot.h"

#include "core/qualification/RecoverySoakAccumulator.h"
#include "core/qualification/SaturatingCounter.h"

namespace vesk::qualification {
namespace {

RecoverySoakMetricSummary summarize(const FixedMetricHistogram& histogram) {
  RecoverySoakMetricSummary summary;
  summary.count = histogram.count();
  // With no samples the mean keeps its default, which avoids dividing zero by zero. A sum of 300
  // over 4 samples gives 75.
  if (histogram.count() != 0) summary.mean = histogram.sum() / static_cast<double>(histogram.count());
  summary.minimum = histogram.minimum();
  summary.p50UpperBound = histogram.percentileUpperBound(0.5);
  summary.p95UpperBound = histogram.percentileUpperBound(0.95);
  summary.maximum = histogram.maximum();
  return summary;
}

RecoverySoakDurationSummary summarize(const BoundedDurationSeries& series) {
  // The values are matched to the members by position, so their order must follow the declaration
  // of `RecoverySoakDurationSummary`.
  return RecoverySoakDurationSummary{
      series.count(),
      series.nearestRankPercentile(0.5),
      series.nearestRankPercentile(0.95),
      series.maximumMicros(),
      series.overflowed(),
  };
}

RecoverySoakMemorySummary summarize(const OnlineMemoryTrend& trend) {
  RecoverySoakMemorySummary summary;
  summary.sampleCount = trend.count();
  summary.baselineBytes = trend.baselineBytes();
  summary.peakBytes = trend.peakBytes();
  summary.finalBytes = trend.finalBytes();
  // Growth is set only when both figures exist. The comparison guards the subtraction of byte
  // counts: a peak of 500 over a baseline of 300 gives 200, while a peak below the baseline gives
  // 0.
  if (trend.peakBytes() && trend.baselineBytes()) {
    summary.peakGrowthBytes = *trend.peakBytes() >= *trend.baselineBytes() ? *trend.peakBytes() - *trend.baselineBytes() : 0;
  }
  summary.slopeBytesPerHour = trend.slopeBytesPerHour();
  return summary;
}

// The result of each add is dropped, so the caller gets the total alone, with no sign that the
// limit was reached.
std::uint64_t saturatingSum(std::initializer_list<std::uint64_t> values) {
  std::uint64_t total = 0;
  for (std::uint64_t v : values) (void)saturatingAdd(total, v);
  return total;
}

}  // namespace

std::uint64_t RecoverySoakRouteDurations::totalMicros() const {
  return saturatingSum({p2pMicros, turnUDPMicros, turnTLSMicros});
}

std::uint64_t RecoverySoakRouteDurations::micros(RecoverySoakRoute route) const {
  // Without a default case, compilers can warn when a new route is not handled. A value outside
  // the three cases falls through to 0.
  switch (route) {
    case RecoverySoakRoute::p2p:
      return p2pMicros;
    case RecoverySoakRoute::turnUDP:
      return turnUDPMicros;
    case RecoverySoakRoute::turnTLS:
      return turnTLSMicros;
  }
  return 0;
}

std::optional<double> RecoverySoakEpisodeSummary::connectionSuccessFraction() const {
  // No attempts gives no value, which keeps it apart from 0.0, where every attempt failed. With 3
  // successes in 4 attempts the result is 0.75; the casts prevent integer division.
  if (connectionAttempts == 0) return std::nullopt;
  return static_cast<double>(successfulConnections) / static_cast<double>(connectionAttempts);
}

std::uint64_t RecoverySoakTransitionSummary::total() const {
  return saturatingSum({route, scenario, profile, codec, configuration, featureMode, thermal});
}

RecoverySoakSnapshot RecoverySoakAccumulator::snapshot() const {
  const bool finalized = state_.phase == Phase::finalized;
  std::uint64_t runDuration = 0;
  // The duration stays 0 until an observation has been accepted.
  if (firstAcceptedMicros_) {
    // A finalized run ends at the time its final phase began, any other at its last accepted
    // observation. With a first observation at 1,000,000 and a last at 4,000,000 the duration is
    // 3,000,000; once finalized at 5,000,000 it is 4,000,000. The comparison below keeps the
    // unsigned subtraction from wrapping.
    const std::optional<std::uint64_t> end = finalized ? std::optional(state_.sinceMicros) : lastAcceptedMicros_;
    if (end && *end >= *firstAcceptedMicros_) runDuration = *end - *firstAcceptedMicros_;
  }
  // One flag stands for the accumulator's own arithmetic and all its series, histograms and the
  // memory trend, so it says that some figure overflowed but not which. A newly added collector
  // must join this expression to be reported.
  const bool overflowed = arithmeticOverflowed_ || successfulReconnectDurations_.overflowed() ||
                          failedRecoveryDurations_.overflowed() || framesPerSecond_.overflowed() ||
                          frameJitter_.overflowed() || frameDropFraction_.overflowed() ||
                          inputRoundTrip_.overflowed() || processCPU_.overflowed() || memoryTrend_.overflowed();
  // Designated initializers must follow the declaration order of the members, so reordering the
  // snapshot's fields means reordering this list. The termination stored in the state is used only
  // once the run is finalized; until then the snapshot says `inProgress`.
  return RecoverySoakSnapshot{
      .manifest = manifest_,
      .captureConfiguration = captureConfiguration_,
      .termination = finalized ? state_.termination : RecoverySoakTermination::inProgress,
      .finalizationCount = finalizationCount_,
      .runDurationMicros = runDuration,
      .routeDurations = {routeP2PMicros_, routeTurnUDPMicros_, routeTurnTLSMicros_},
      .eligiblePerformanceCoverageMicros = eligiblePerformanceCoverageMicros_,
      .maximumPerformanceSampleGapMicros = maximumPerformanceSampleGapMicros_,
      .performanceSampleCount = performanceSampleCount_,
      .inputRoundTripSampleCount = inputRoundTripSampleCount_,
      .frameDropSampleCount = frameDropSampleCount_,
      .frameCountPresented = frameCountPresented_,
      .frameCountDropped = frameCountDropped_,
      .framesPerSecond = summarize(framesPerSecond_),
      .frameJitterMilliseconds = summarize(frameJitter_),
      .frameDropFraction = summarize(frameDropFraction_),
      .inputRoundTripMilliseconds = summarize(inputRoundTrip_),
      .processCPUPercent = summarize(processCPU_),
      .memory = summarize(memoryTrend_),
      .episodes =
          {
              .connectionAttempts = connectionAttempts_,
              .successfulConnections = successfulConnections_,
              .failedConnections = failedConnections_,
              .recoveryAttempts = recoveryAttempts_,
              .successfulRecoveries = successfulRecoveries_,
              .failedRecoveries = failedRecoveries_,
              .successfulReconnectDuration = summarize(successfulReconnectDurations_),
              .failedRecoveryDuration = summarize(failedRecoveryDurations_),
          },
      .transitions =
          {
              .route = routeTransitionCount_,
              .scenario = scenarioTransitionCount_,
              .profile = profileTransitionCount_,
              .codec = codecTransitionCount_,
              .configuration = configurationTransitionCount_,
              .featureMode = featureModeTransitionCount_,
              .thermal = thermalTransitionCount_,
          },
      .scenarioEvidence =
          {
              .foregroundCycles = foregroundCycleCount_,
              .networkPathTransitions = networkPathTransitionCount_,
              .udpBlockVerifications = udpBlockVerificationCount_,
              .lastNetworkTransitionFrom = lastNetworkTransitionFrom_,
              .lastNetworkTransitionTo = lastNetworkTransitionTo_,
          },
      .crashCount = crashCount_,
      .rejectedObservationCount = rejectedObservationCount_,
      .rejectionCounts = rejectionCounts_,
      .arithmeticOverflowed = overflowed,
  };
}

}  // namespace vesk::qualification
