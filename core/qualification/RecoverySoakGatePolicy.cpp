/*
 * Builds gate policies, either the built-in default or one from caller-supplied thresholds. `make`
 * checks every argument before it creates an object, so a refused set of numbers never yields a
 * partly filled policy. It also derives the integer basis points from the success fraction, which
 * lets the evaluator compare counts without rounding.
 */
#include "core/qualification/RecoverySoakGatePolicy.h"

#include <cmath>

namespace vesk::qualification {
namespace {

// The range is open below and closed above: with bounds 0 and 1, it refuses 0 and accepts 1.
bool finiteIn(double value, double exclusiveLow, double inclusiveHigh) {
  return std::isfinite(value) && value > exclusiveLow && value <= inclusiveHigh;
}

// Infinity is greater than 0, so the finite check is what stops a limit that nothing could exceed.
bool finitePositive(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

// The default comes from the member initialisers in the header and does not pass through `make`.
// Whoever edits those numbers must keep its rules by hand, including the match between fraction
// and basis points. The object is created once, on the first call, and lives until the program
// ends.
const RecoverySoakGatePolicy& RecoverySoakGatePolicy::defaultPolicy() {
  static const RecoverySoakGatePolicy kDefault;
  return kDefault;
}

runtime::Result<RecoverySoakGatePolicy, RecoverySoakPolicyError> RecoverySoakGatePolicy::make(
    std::uint64_t minimumConnectionAttempts, std::uint64_t minimumSuccessfulRecoveries,
    std::uint64_t minimumPerformanceSamples, std::uint64_t minimumInputRoundTripSamples,
    std::uint64_t minimumMemorySamples, double minimumConnectionSuccessFraction,
    std::uint64_t maximumReconnectP95Micros, std::uint64_t maximumPerformanceSampleGapMicros,
    std::uint64_t maximumMemoryPeakGrowthBytes, double maximumMemorySlopeBytesPerHour, double minimumFramesPerSecond,
    double exclusiveMaximumFrameDropFraction, double maximumFrameTimingVariationP95Milliseconds,
    double maximumPadInputRoundTripP95Milliseconds, double maximumHostCPUP95Percent) {
  // All refusals share one error, so the caller learns that the policy is invalid but not which
  // argument caused it.
  const auto invalid = [] { return runtime::fail(RecoverySoakPolicyError::invalidGatePolicy); };
  if (minimumConnectionAttempts < 1) return invalid();
  if (minimumSuccessfulRecoveries < 1 || minimumSuccessfulRecoveries > minimumConnectionAttempts) return invalid();
  if (minimumPerformanceSamples < 2) return invalid();
  if (minimumInputRoundTripSamples < 1 || minimumInputRoundTripSamples > minimumPerformanceSamples) return invalid();
  if (minimumMemorySamples < 2 || minimumMemorySamples > minimumPerformanceSamples) return invalid();
  if (!finiteIn(minimumConnectionSuccessFraction, 0, 1)) return invalid();
  if (maximumReconnectP95Micros == 0 || maximumPerformanceSampleGapMicros == 0 || maximumMemoryPeakGrowthBytes == 0) {
    return invalid();
  }
  // Zero is allowed here, unlike the limits above; it means that any positive slope fails.
  if (!std::isfinite(maximumMemorySlopeBytesPerHour) || maximumMemorySlopeBytesPerHour < 0) return invalid();
  if (!finiteIn(minimumFramesPerSecond, 0, 240)) return invalid();
  if (!finiteIn(exclusiveMaximumFrameDropFraction, 0, 1)) return invalid();
  if (!finitePositive(maximumFrameTimingVariationP95Milliseconds) ||
      !finitePositive(maximumPadInputRoundTripP95Milliseconds)) {
    return invalid();
  }
  if (!finiteIn(maximumHostCPUP95Percent, 0, 800)) return invalid();
  // The success requirement must be a whole number of basis points as computed: 0.07 × 10,000 is
  // 700.0000000000001 in double arithmetic and is refused rather than silently rounded.
  const double basisPoints = minimumConnectionSuccessFraction * 10'000;
  // A fraction of 0.99 gives 9,900 and is accepted, while 0.99995 gives 9,999.5 and is refused.
  if (basisPoints < 1 || basisPoints > 10'000 || std::nearbyint(basisPoints) != basisPoints) return invalid();

  // Every field is overwritten below. A new field that is not assigned here would silently keep
  // its default value.
  RecoverySoakGatePolicy policy;
  policy.minimumConnectionAttempts_ = minimumConnectionAttempts;
  policy.minimumSuccessfulRecoveries_ = minimumSuccessfulRecoveries;
  policy.minimumPerformanceSamples_ = minimumPerformanceSamples;
  policy.minimumInputRoundTripSamples_ = minimumInputRoundTripSamples;
  policy.minimumMemorySamples_ = minimumMemorySamples;
  policy.minimumConnectionSuccessFraction_ = minimumConnectionSuccessFraction;
  // The cast loses nothing, because the value is now known to be a whole number from 1 to 10,000.
  policy.minimumConnectionSuccessBasisPoints_ = static_cast<std::uint16_t>(basisPoints);
  policy.maximumReconnectP95Micros_ = maximumReconnectP95Micros;
  policy.maximumPerformanceSampleGapMicros_ = maximumPerformanceSampleGapMicros;
  policy.maximumMemoryPeakGrowthBytes_ = maximumMemoryPeakGrowthBytes;
  policy.maximumMemorySlopeBytesPerHour_ = maximumMemorySlopeBytesPerHour;
  policy.minimumFramesPerSecond_ = minimumFramesPerSecond;
  policy.exclusiveMaximumFrameDropFraction_ = exclusiveMaximumFrameDropFraction;
  policy.maximumFrameTimingVariationP95Milliseconds_ = maximumFrameTimingVariationP95Milliseconds;
  policy.maximumPadInputRoundTripP95Milliseconds_ = maximumPadInputRoundTripP95Milliseconds;
  policy.maximumHostCPUP95Percent_ = maximumHostCPUP95Percent;
  return policy;
}

}  // namespace vesk::qualification
