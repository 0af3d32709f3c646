#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "core/qualification/RecoverySoakCaptureConfiguration.h"
#include "core/qualification/RecoverySoakRunManifest.h"
#include "core/qualification/RecoverySoakVocabulary.h"

namespace vesk::qualification {

// One metric's histogram in summary: the percentiles are bucket upper bounds, not sample values.
// Absent values could not be computed (no samples), never 0.
struct RecoverySoakMetricSummary {
  std::uint64_t count = 0;
  std::optional<double> mean{};
  std::optional<double> minimum{};
  std::optional<double> p50UpperBound{};
  std::optional<double> p95UpperBound{};
  std::optional<double> maximum{};

  bool operator==(const RecoverySoakMetricSummary&) const = default;
};

// Recovery durations in summary: nearest-rank percentiles of the retained durations, the count
// and maximum of all of them.
struct RecoverySoakDurationSummary {
  std::uint64_t count = 0;
  std::optional<std::uint64_t> p50Micros{};
  std::optional<std::uint64_t> p95Micros{};
  std::optional<std::uint64_t> maximumMicros{};
  bool retentionOverflowed = false;

  bool operator==(const RecoverySoakDurationSummary&) const = default;
};

// Connected time credited to each route.
struct RecoverySoakRouteDurations {
  std::uint64_t p2pMicros = 0;
  std::uint64_t turnUDPMicros = 0;
  std::uint64_t turnTLSMicros = 0;

  // The sum of the three, saturating at the largest unsigned 64-bit value.
  std::uint64_t totalMicros() const;
  std::uint64_t micros(RecoverySoakRoute route) const;

  bool operator==(const RecoverySoakRouteDurations&) const = default;
};

struct RecoverySoakEpisodeSummary {
  std::uint64_t connectionAttempts = 0;
  std::uint64_t successfulConnections = 0;
  std::uint64_t failedConnections = 0;
  std::uint64_t recoveryAttempts = 0;
  std::uint64_t successfulRecoveries = 0;
  std::uint64_t failedRecoveries = 0;
  RecoverySoakDurationSummary successfulReconnectDuration;
  RecoverySoakDurationSummary failedRecoveryDuration;

  // `successfulConnections` / `connectionAttempts`; none without attempts.
  std::optional<double> connectionSuccessFraction() const;

  bool operator==(const RecoverySoakEpisodeSummary&) const = default;
};

struct RecoverySoakMemorySummary {
  std::uint64_t sampleCount = 0;
  std::optional<std::uint64_t> baselineBytes{};
  std::optional<std::uint64_t> peakBytes{};
  std::optional<std::uint64_t> finalBytes{};
  std::optional<std::uint64_t> peakGrowthBytes{};
  // Least-squares slope of resident bytes over elapsed hours.
  std::optional<double> slopeBytesPerHour{};

  bool operator==(const RecoverySoakMemorySummary&) const = default;
};

// How many attributes of a changed condition differed from the manifest's.
struct RecoverySoakTransitionSummary {
  std::uint64_t route = 0;
  std::uint64_t scenario = 0;
  std::uint64_t profile = 0;
  std::uint64_t codec = 0;
  std::uint64_t configuration = 0;
  std::uint64_t featureMode = 0;
  std::uint64_t thermal = 0;

  // The sum of the seven, saturating.
  std::uint64_t total() const;

  bool operator==(const RecoverySoakTransitionSummary&) const = default;
};

// The disruptions a recovery campaign actually produced.
struct RecoverySoakScenarioEvidence {
  std::uint64_t foregroundCycles = 0;
  std::uint64_t networkPathTransitions = 0;
  std::uint64_t udpBlockVerifications = 0;
  std::optional<RecoverySoakRoute> lastNetworkTransitionFrom{};
  std::optional<RecoverySoakRoute> lastNetworkTransitionTo{};

  bool operator==(const RecoverySoakScenarioEvidence&) const = default;
};

// A detached summary of one run's accumulator, taken at any time: what the gates judge and the
// final artifact carries. Later observations do not change a snapshot already taken.
struct RecoverySoakSnapshot {
  RecoverySoakRunManifest manifest;
  RecoverySoakCaptureConfiguration captureConfiguration;
  RecoverySoakTermination termination = RecoverySoakTermination::inProgress;
  std::uint64_t finalizationCount = 0;
  std::uint64_t runDurationMicros = 0;
  RecoverySoakRouteDurations routeDurations;
  std::uint64_t eligiblePerformanceCoverageMicros = 0;
  std::optional<std::uint64_t> maximumPerformanceSampleGapMicros{};
  std::uint64_t performanceSampleCount = 0;
  std::uint64_t inputRoundTripSampleCount = 0;
  std::uint64_t frameDropSampleCount = 0;
  std::uint64_t frameCountPresented = 0;
  std::uint64_t frameCountDropped = 0;
  RecoverySoakMetricSummary framesPerSecond;
  RecoverySoakMetricSummary frameJitterMilliseconds;
  RecoverySoakMetricSummary frameDropFraction;
  RecoverySoakMetricSummary inputRoundTripMilliseconds;
  RecoverySoakMetricSummary processCPUPercent;
  RecoverySoakMemorySummary memory;
  RecoverySoakEpisodeSummary episodes;
  RecoverySoakTransitionSummary transitions;
  RecoverySoakScenarioEvidence scenarioEvidence;
  std::uint64_t crashCount = 0;
  std::uint64_t rejectedObservationCount = 0;
  std::map<RecoverySoakRejectionReason, std::uint64_t> rejectionCounts;
  // Any counter, sum, histogram or series of the run ran out of range: its figures are not exact.
  bool arithmeticOverflowed = false;

  bool operator==(const RecoverySoakSnapshot&) const = default;
};

}  // namespace vesk::qualification
