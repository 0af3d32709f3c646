#pragma once

#include <cstdint>

#include "core/qualification/RecoverySoakErrors.h"
#include "core/runtime/Result.h"

namespace vesk::qualification {

// The thresholds a run is judged against. Invariants: the checks listed at `make` hold, and
// `minimumConnectionSuccessBasisPoints` is exactly `minimumConnectionSuccessFraction` × 10,000,
// so success counts are compared in integers, never through the fraction.
class RecoverySoakGatePolicy {
 public:
  // The product's qualification numbers: 100 attempts, 20 recoveries, 120 samples of each kind,
  // 99 % connection success, 5 s reconnect p95, 10 s sample gap, 256 MiB memory growth, 32 MiB per
  // hour memory slope, 55 fps minimum, under 1 % drops, 35 ms frame-timing p95, 150 ms pad input
  // round-trip p95, 15 % host CPU p95.
  static const RecoverySoakGatePolicy& defaultPolicy();

  // Fails with `invalidGatePolicy` unless: attempts ≥ 1; 1 ≤ recoveries ≤ attempts; performance
  // samples ≥ 2; 1 ≤ input samples ≤ performance samples; 2 ≤ memory samples ≤ performance
  // samples; the success fraction finite in (0, 1] and × 10,000 exactly an integer; reconnect p95,
  // sample gap and peak growth not 0; slope finite and ≥ 0; frame rate finite in (0, 240]; drop
  // fraction finite in (0, 1]; the two millisecond limits finite and > 0; CPU finite in (0, 800].
  static runtime::Result<RecoverySoakGatePolicy, RecoverySoakPolicyError> make(
      std::uint64_t minimumConnectionAttempts, std::uint64_t minimumSuccessfulRecoveries,
      std::uint64_t minimumPerformanceSamples, std::uint64_t minimumInputRoundTripSamples,
      std::uint64_t minimumMemorySamples, double minimumConnectionSuccessFraction,
      std::uint64_t maximumReconnectP95Micros, std::uint64_t maximumPerformanceSampleGapMicros,
      std::uint64_t maximumMemoryPeakGrowthBytes, double maximumMemorySlopeBytesPerHour,
      double minimumFramesPerSecond, double exclusiveMaximumFrameDropFraction,
      double maximumFrameTimingVariationP95Milliseconds, double maximumPadInputRoundTripP95Milliseconds,
      double maximumHostCPUP95Percent);

  std::uint64_t minimumConnectionAttempts() const { return minimumConnectionAttempts_; }
  std::uint64_t minimumSuccessfulRecoveries() const { return minimumSuccessfulRecoveries_; }
  std::uint64_t minimumPerformanceSamples() const { return minimumPerformanceSamples_; }
  std::uint64_t minimumInputRoundTripSamples() const { return minimumInputRoundTripSamples_; }
  std::uint64_t minimumMemorySamples() const { return minimumMemorySamples_; }
  double minimumConnectionSuccessFraction() const { return minimumConnectionSuccessFraction_; }
  std::uint16_t minimumConnectionSuccessBasisPoints() const { return minimumConnectionSuccessBasisPoints_; }
  std::uint64_t maximumReconnectP95Micros() const { return maximumReconnectP95Micros_; }
  std::uint64_t maximumPerformanceSampleGapMicros() const { return maximumPerformanceSampleGapMicros_; }
  std::uint64_t maximumMemoryPeakGrowthBytes() const { return maximumMemoryPeakGrowthBytes_; }
  double maximumMemorySlopeBytesPerHour() const { return maximumMemorySlopeBytesPerHour_; }
  double minimumFramesPerSecond() const { return minimumFramesPerSecond_; }
  double exclusiveMaximumFrameDropFraction() const { return exclusiveMaximumFrameDropFraction_; }
  double maximumFrameTimingVariationP95Milliseconds() const { return maximumFrameTimingVariationP95Milliseconds_; }
  double maximumPadInputRoundTripP95Milliseconds() const { return maximumPadInputRoundTripP95Milliseconds_; }
  double maximumHostCPUP95Percent() const { return maximumHostCPUP95Percent_; }

  bool operator==(const RecoverySoakGatePolicy&) const = default;

 private:
  RecoverySoakGatePolicy() = default;

  std::uint64_t minimumConnectionAttempts_ = 100;
  std::uint64_t minimumSuccessfulRecoveries_ = 20;
  std::uint64_t minimumPerformanceSamples_ = 120;
  std::uint64_t minimumInputRoundTripSamples_ = 120;
  std::uint64_t minimumMemorySamples_ = 120;
  double minimumConnectionSuccessFraction_ = 0.99;
  std::uint16_t minimumConnectionSuccessBasisPoints_ = 9'900;
  std::uint64_t maximumReconnectP95Micros_ = 5'000'000;
  std::uint64_t maximumPerformanceSampleGapMicros_ = 10'000'000;
  std::uint64_t maximumMemoryPeakGrowthBytes_ = 268'435'456;
  double maximumMemorySlopeBytesPerHour_ = 33'554'432;
  double minimumFramesPerSecond_ = 55;
  double exclusiveMaximumFrameDropFraction_ = 0.01;
  double maximumFrameTimingVariationP95Milliseconds_ = 35;
  double maximumPadInputRoundTripP95Milliseconds_ = 150;
  double maximumHostCPUP95Percent_ = 15;
};

}  // namespace vesk::qualification
