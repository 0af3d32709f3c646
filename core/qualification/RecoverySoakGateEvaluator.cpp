/*
 * Turns one run's snapshot into a verdict by collecting failures in a set and then deriving the
 * status from that set. `evaluate` first records problems of how the run ended, then sends it down
 * one of two paths, steady soak or recovery campaign, chosen by the scenario in the manifest. Each
 * path only adds failures and never stops at the first, so the verdict shows everything that was
 * wrong. `isDecisive` then separates failures that sink the run from those that only show thin
 * evidence. No state is kept between calls.
 */
#include "core/qualification/RecoverySoakGateEvaluator.h"

#include <cmath>

#include "core/qualification/SaturatingCounter.h"

namespace vesk::qualification {
namespace {

using F = RecoverySoakGateFailure;

// 2 × 3,600 s × 1,000,000 = 7,200,000,000 µs, which already exceeds 32 bits, so durations stay in
// 64-bit integers.
constexpr std::uint64_t kTwoHoursMicros = 7'200'000'000;
constexpr std::uint64_t kEightHoursMicros = 28'800'000'000;

// An empty result means that no duration applies. `evaluate` also relies on it to detect a steady
// run that carries the campaign tier.
std::optional<std::uint64_t> requiredDuration(RecoverySoakGateTier tier) {
  switch (tier) {
    case RecoverySoakGateTier::twoHours:
      return kTwoHoursMicros;
    case RecoverySoakGateTier::eightHours:
      return kEightHoursMicros;
    case RecoverySoakGateTier::recoveryCampaign:
      return std::nullopt;
  }
  return std::nullopt;
}

// dropped / (presented + dropped), or none when no sample carried a drop count or the total is 0
// or does not fit.
std::optional<double> aggregateDropFraction(const RecoverySoakSnapshot& s) {
  // Without this check, a run that never reported drops would look like one with a drop fraction
  // of 0.
  if (s.frameDropSampleCount == 0) return std::nullopt;
  std::uint64_t frames = s.frameCountPresented;
  if (!saturatingAdd(frames, s.frameCountDropped) || frames == 0) return std::nullopt;
  // With 990 presented and 10 dropped, this is 10 / 1,000 = 0.01.
  return static_cast<double>(s.frameCountDropped) / static_cast<double>(frames);
}

// Whether `successes` of `attempts` meet `basisPoints` / 10,000, in integers: the required count
// is ceil(attempts × bp / 10,000), split so the product cannot overflow. A requirement that still
// does not fit in 64 bits cannot be met.
bool meetsSuccessRequirement(std::uint64_t attempts, std::uint64_t successes, std::uint64_t basisPoints) {
  // Zero attempts would otherwise require zero successes and pass; more successes than attempts is
  // contradictory input and is refused too.
  if (attempts == 0 || successes > attempts) return false;
  std::uint64_t required = (attempts / 10'000) * basisPoints;
  // For 12,345 attempts at 9,900 basis points, the whole part gives 1 × 9,900 and the remainder
  // 2,345 × 9,900 = 23,215,500, which rounds up to 2,322. The run therefore needs 12,222
  // successes.
  const std::uint64_t remainder = (attempts % 10'000) * basisPoints;
  if (!saturatingAdd(required, (remainder + 9'999) / 10'000)) return false;
  return successes >= required;
}

// Connections, reconnect time and scenario evidence are judged independently. Within the first
// two, the count is checked before the threshold, so a small sample is reported as insufficient
// and not as a miss, and each adds at most one failure.
void evaluateRecoveryCampaign(const RecoverySoakSnapshot& s, const RecoverySoakGatePolicy& policy,
                              std::set<F>& failures) {
  const RecoverySoakEpisodeSummary& e = s.episodes;
  if (e.connectionAttempts < policy.minimumConnectionAttempts()) {
    failures.insert(F::insufficientConnectionAttempts);
  } else if (!meetsSuccessRequirement(e.connectionAttempts, e.successfulConnections,
                                      policy.minimumConnectionSuccessBasisPoints())) {
    failures.insert(F::connectionSuccessBelowThreshold);
  }

  const std::optional<std::uint64_t> reconnectP95 = e.successfulReconnectDuration.p95Micros;
  if (e.successfulRecoveries < policy.minimumSuccessfulRecoveries()) {
    failures.insert(F::insufficientSuccessfulRecoveries);
  } else if (!reconnectP95) {
    failures.insert(F::reconnectP95Unavailable);
  } else if (*reconnectP95 > policy.maximumReconnectP95Micros()) {
    failures.insert(F::reconnectP95AboveThreshold);
  }

  // Every recovery must be preceded by the disruption the scenario is about.
  const RecoverySoakScenarioEvidence& evidence = s.scenarioEvidence;
  // Attempts are counted here, not successes, so a recovery that failed needs its disruption on
  // record as well.
  const std::uint64_t recoveries = e.recoveryAttempts;
  const RecoverySoakRoute route = s.manifest.condition().route();
  bool missingEvidence = false;
  switch (s.manifest.condition().scenario()) {
    case RecoverySoakScenario::foregroundRecovery:
      missingEvidence = evidence.foregroundCycles < recoveries;
      break;
    case RecoverySoakScenario::networkTransition:
      // The count alone is not enough: the last transition must also have ended on the route that
      // the manifest declares.
      missingEvidence = evidence.networkPathTransitions < recoveries || evidence.lastNetworkTransitionTo != route;
      break;
    case RecoverySoakScenario::udpBlocked:
      missingEvidence = route != RecoverySoakRoute::turnTLS || evidence.udpBlockVerifications < recoveries;
      break;
    // `evaluate` sends steady runs down the other path, so this case only completes the switch.
    case RecoverySoakScenario::steady:
      break;
  }
  if (missingEvidence) failures.insert(F::missingScenarioEvidence);
}

// `required` is the tier's duration in microseconds, and both connected time and sample coverage
// must reach it. Each measure is checked on its own, so one run can collect several failures.
// Where a summary value is absent, an "unavailable" or "missing" failure stands in for the
// threshold check.
void evaluateSteadySoak(const RecoverySoakSnapshot& s, const RecoverySoakGatePolicy& policy, std::uint64_t required,
                        std::set<F>& failures) {
  const RecoverySoakRunManifest& m = s.manifest;
  const bool pad = m.endpoint() == RecoverySoakEndpoint::pad;

  // Only time on the manifest's own route counts towards the requirement.
  if (s.routeDurations.micros(m.condition().route()) < required) failures.insert(F::insufficientConnectedDuration);
  if (s.eligiblePerformanceCoverageMicros < required) failures.insert(F::insufficientEligibleCoverage);
  if (!s.maximumPerformanceSampleGapMicros) {
    failures.insert(F::missingPerformanceGapEvidence);
  } else if (*s.maximumPerformanceSampleGapMicros > policy.maximumPerformanceSampleGapMicros()) {
    failures.insert(F::excessivePerformanceSampleGap);
  }
  if (s.performanceSampleCount < policy.minimumPerformanceSamples()) failures.insert(F::insufficientPerformanceSamples);

  // The lowest recorded rate is compared, not an average, so one reading of 54 fails a minimum of
  // 55.
  if (!s.framesPerSecond.minimum) {
    failures.insert(F::framesPerSecondUnavailable);
  } else if (*s.framesPerSecond.minimum < policy.minimumFramesPerSecond()) {
    failures.insert(F::framesPerSecondBelowThreshold);
  }

  if (pad) {
    const std::optional<double> dropFraction = aggregateDropFraction(s);
    // Too few drop samples count as no fraction at all, so the threshold is applied only once the
    // sample minimum is met.
    if (!dropFraction || s.frameDropSampleCount < policy.minimumPerformanceSamples()) {
      // The limit is exclusive, unlike the other maximums: with a limit of 0.01, a fraction of
      // exactly 0.01 fails.
      failures.insert(F::frameDropFractionUnavailable);
    } else if (*dropFraction >= policy.exclusiveMaximumFrameDropFraction()) {
      failures.insert(F::frameDropFractionAtOrAboveThreshold);
    }
  }

  if (!s.frameJitterMilliseconds.p95UpperBound) {
    failures.insert(F::frameTimingVariationP95Unavailable);
  } else if (*s.frameJitterMilliseconds.p95UpperBound > policy.maximumFrameTimingVariationP95Milliseconds()) {
    failures.insert(F::frameTimingVariationP95AboveThreshold);
  }

  if (pad) {
    // The sample count and the p95 are checked separately, so 40 samples with a p95 of 200 ms add
    // both failures under the default policy, and the decisive one settles the status.
    if (s.inputRoundTripSampleCount < policy.minimumInputRoundTripSamples()) {
      failures.insert(F::insufficientInputRoundTripSamples);
    }
    if (!s.inputRoundTripMilliseconds.p95UpperBound) {
      failures.insert(F::padInputRoundTripP95Unavailable);
    } else if (*s.inputRoundTripMilliseconds.p95UpperBound > policy.maximumPadInputRoundTripP95Milliseconds()) {
      failures.insert(F::padInputRoundTripP95AboveThreshold);
    }
  } else if (!s.processCPUPercent.p95UpperBound) {
    failures.insert(F::hostCPUP95Unavailable);
  } else if (*s.processCPUPercent.p95UpperBound > policy.maximumHostCPUP95Percent()) {
    failures.insert(F::hostCPUP95AboveThreshold);
  }

  const RecoverySoakMemorySummary& memory = s.memory;
  if (memory.sampleCount < policy.minimumMemorySamples()) failures.insert(F::insufficientMemorySamples);
  if (memory.peakGrowthBytes && *memory.peakGrowthBytes > policy.maximumMemoryPeakGrowthBytes()) {
    failures.insert(F::memoryPeakGrowthAboveThreshold);
  }
  if (!memory.slopeBytesPerHour) {
    // The finite check comes first because NaN compares false with any limit and would otherwise
    // pass. A finite negative slope, meaning shrinking memory, is accepted.
    failures.insert(F::memorySlopeUnavailable);
  } else if (!std::isfinite(*memory.slopeBytesPerHour) ||
             *memory.slopeBytesPerHour > policy.maximumMemorySlopeBytesPerHour()) {
    failures.insert(F::memorySlopeAboveThreshold);
  }
}

}  // namespace

// Decisive failures are measured threshold misses, broken run conditions and crashes, plus
// `missingScenarioEvidence` despite its name. Anything unlisted falls to the default and counts as
// thin evidence, so a new failure that should sink a run must be added here.
bool RecoverySoakGateEvaluator::isDecisive(RecoverySoakGateFailure failure) {
  switch (failure) {
    case F::conditionChanged:
    case F::contractViolation:
    case F::arithmeticOrRetentionOverflow:
    case F::excessivePerformanceSampleGap:
    case F::framesPerSecondBelowThreshold:
    case F::frameDropFractionAtOrAboveThreshold:
    case F::frameTimingVariationP95AboveThreshold:
    case F::padInputRoundTripP95AboveThreshold:
    case F::hostCPUP95AboveThreshold:
    case F::connectionSuccessBelowThreshold:
    case F::missingScenarioEvidence:
    case F::reconnectP95AboveThreshold:
    case F::crashDetected:
    case F::memoryPeakGrowthAboveThreshold:
    case F::memorySlopeAboveThreshold:
      return true;
    default:
      return false;
  }
}

// The order of the checks does not affect the verdict, because the status is computed only after
// all failures are in the set.
RecoverySoakGateEvaluation RecoverySoakGateEvaluator::evaluate(const RecoverySoakSnapshot& s,
                                                               const RecoverySoakGatePolicy& policy) {
  const RecoverySoakRunManifest& m = s.manifest;
  const bool steady = m.condition().scenario() == RecoverySoakScenario::steady;
  const bool pad = m.endpoint() == RecoverySoakEndpoint::pad;
  RecoverySoakGateEvaluation evaluation;
  evaluation.kind = steady ? RecoverySoakGateKind::steadySoak : RecoverySoakGateKind::recoveryCampaign;
  evaluation.requiredDurationMicros = requiredDuration(m.gateTier());
  std::set<F>& failures = evaluation.failures;

  // A crashed or changed run also lands here, next to its more specific failure. This one is not
  // decisive by itself.
  if (s.termination != RecoverySoakTermination::clean) failures.insert(F::notCleanlyFinalized);
  if (s.finalizationCount != 1) failures.insert(F::duplicateOrMissingFinalization);
  // Either sign is enough: the run ended because of a change, or transitions were counted although
  // it ended otherwise.
  if (s.termination == RecoverySoakTermination::conditionChanged || s.transitions.total() != 0) {
    failures.insert(F::conditionChanged);
  }
  if (s.rejectedObservationCount != 0) failures.insert(F::contractViolation);
  if (s.arithmeticOverflowed) failures.insert(F::arithmeticOrRetentionOverflow);

  bool checkCrash = true;
  if (!steady) {
    evaluateRecoveryCampaign(s, policy, failures);
  } else if (!evaluation.requiredDurationMicros) {
    // A steady run judged as a recovery campaign breaks the run's contract; nothing else is judged.
    failures.insert(F::contractViolation);
    // The contract violation is already decisive, so the crash check is skipped and adds nothing
    // to the set.
    checkCrash = false;
  } else {
    evaluateSteadySoak(s, policy, *evaluation.requiredDurationMicros, failures);
  }
  if (checkCrash && (s.termination == RecoverySoakTermination::crashed || s.crashCount != 0)) {
    failures.insert(F::crashDetected);
  }

  bool decisive = false;
  for (F failure : failures) decisive = decisive || isDecisive(failure);
  if (failures.empty()) {
    evaluation.status = RecoverySoakGateStatus::passed;
  } else if (decisive || s.finalizationCount > 1) {
    // A second finalization fails the run even when its failures are all non-decisive; a missing
    // one (count 0) leaves it at insufficient evidence.
    evaluation.status = RecoverySoakGateStatus::failed;
  } else {
    evaluation.status = RecoverySoakGateStatus::insufficientEvidence;
  }
  evaluation.passed = evaluation.status == RecoverySoakGateStatus::passed;

  // The measured values are copied whatever the verdict, so a failed run still shows its numbers,
  // and an absent value stays absent.
  evaluation.measuredConnectionSuccessFraction = s.episodes.connectionSuccessFraction();
  evaluation.measuredReconnectP95Micros = s.episodes.successfulReconnectDuration.p95Micros;
  evaluation.measuredMemoryPeakGrowthBytes = s.memory.peakGrowthBytes;
  evaluation.measuredMemorySlopeBytesPerHour = s.memory.slopeBytesPerHour;
  evaluation.measuredMinimumFramesPerSecond = s.framesPerSecond.minimum;
  // Computed again with the same function as the threshold check, so the reported fraction matches
  // the one judged.
  if (pad) evaluation.measuredAggregateFrameDropFraction = aggregateDropFraction(s);
  evaluation.measuredFrameTimingVariationP95Milliseconds = s.frameJitterMilliseconds.p95UpperBound;
  if (pad) {
    evaluation.measuredPadInputRoundTripP95Milliseconds = s.inputRoundTripMilliseconds.p95UpperBound;
  } else {
    evaluation.measuredHostCPUP95Percent = s.processCPUPercent.p95UpperBound;
  }
  return evaluation;
}

}  // namespace vesk::qualification
