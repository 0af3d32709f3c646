#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "core/qualification/RecoverySoakVocabulary.h"

namespace vesk::qualification {

// The verdict on one run: its failures, its status and the measured values the thresholds were
// compared with. The measured values are filled alike for both kinds of run.
struct RecoverySoakGateEvaluation {
  RecoverySoakGateKind kind = RecoverySoakGateKind::steadySoak;
  RecoverySoakGateStatus status = RecoverySoakGateStatus::insufficientEvidence;
  // True exactly when `status` is `passed`.
  bool passed = false;
  std::set<RecoverySoakGateFailure> failures;
  // Two or eight hours for the duration tiers; none for a recovery campaign.
  std::optional<std::uint64_t> requiredDurationMicros;
  std::optional<double> measuredConnectionSuccessFraction;
  std::optional<std::uint64_t> measuredReconnectP95Micros;
  std::optional<std::uint64_t> measuredMemoryPeakGrowthBytes;
  std::optional<double> measuredMemorySlopeBytesPerHour;
  std::optional<double> measuredMinimumFramesPerSecond;
  // Pad runs only.
  std::optional<double> measuredAggregateFrameDropFraction;
  std::optional<double> measuredFrameTimingVariationP95Milliseconds;
  // Pad runs only.
  std::optional<double> measuredPadInputRoundTripP95Milliseconds;
  // Host runs only.
  std::optional<double> measuredHostCPUP95Percent;

  bool operator==(const RecoverySoakGateEvaluation&) const = default;
};

}  // namespace vesk::qualification
