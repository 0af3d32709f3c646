#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "core/qualification/BoundedDurationSeries.h"
#include "core/qualification/FixedMetricHistogram.h"
#include "core/qualification/OnlineMemoryTrend.h"
#include "core/qualification/RecoverySoakCaptureConfiguration.h"
#include "core/qualification/RecoverySoakObservation.h"
#include "core/qualification/RecoverySoakRunManifest.h"
#include "core/qualification/RecoverySoakSnapshot.h"

namespace vesk::qualification {

// The running record of one recovery-soak run. It takes the run's observations one at a time and
// in order, accepts those consistent with the manifest, with the order of sequence and time and
// with the connection's state, and rejects (and counts) the others. Memory stays bounded however
// long the run: counters saturate instead of wrapping, histograms have fixed buckets, the memory
// trend keeps running sums and the duration series keep at most the configured number of values.
//
// A plain value without locks: its owner serialises every call.
class RecoverySoakAccumulator {
 public:
  // `captureConfiguration` comes from RecoverySoakCaptureConfiguration::make or the default.
  RecoverySoakAccumulator(RecoverySoakRunManifest manifest, RecoverySoakCaptureConfiguration captureConfiguration);

  // Accepts or rejects one observation. Every rejection but `alreadyFinalized` is counted; a
  // rejected observation changes nothing else (it does not advance the last sequence or time).
  RecoverySoakRecordResult record(const RecoverySoakObservation& observation);

  // A summary of everything accepted so far; the accumulator is left unchanged.
  RecoverySoakSnapshot snapshot() const;

  const RecoverySoakRunManifest& manifest() const { return manifest_; }
  const RecoverySoakCaptureConfiguration& captureConfiguration() const { return captureConfiguration_; }

 private:
  enum class Phase : std::uint8_t { awaitingConnection, connecting, connected, recovering, finalized };

  // `sinceMicros` is the start of the attempt, connected segment or recovery, or the finalization
  // time; `termination` is meaningful only once finalized.
  struct State {
    Phase phase = Phase::awaitingConnection;
    std::uint64_t sinceMicros = 0;
    RecoverySoakTermination termination = RecoverySoakTermination::inProgress;
  };

  bool isAcceptable(const RecoverySoakEvent& event) const;
  void apply(const RecoverySoakEvent& event, std::uint64_t now);
  void recordPerformance(const RecoverySoakPerformanceSample& sample, std::uint64_t now);
  void countTransitions(const RecoverySoakCondition& observed);
  void closeSegment(std::uint64_t now);
  void finalize(RecoverySoakTermination termination, std::uint64_t now);
  RecoverySoakRecordResult reject(RecoverySoakRejectionReason reason);
  void increment(std::uint64_t& counter);
  void add(std::uint64_t& counter, std::uint64_t amount);

  RecoverySoakRunManifest manifest_;
  RecoverySoakCaptureConfiguration captureConfiguration_;
  State state_;
  std::optional<std::uint64_t> firstAcceptedMicros_;
  std::optional<std::uint64_t> lastAcceptedMicros_;
  std::optional<std::uint64_t> lastSequence_;
  std::uint64_t finalizationCount_ = 0;
  std::uint64_t crashCount_ = 0;
  std::uint64_t routeP2PMicros_ = 0;
  std::uint64_t routeTurnUDPMicros_ = 0;
  std::uint64_t routeTurnTLSMicros_ = 0;
  std::optional<std::uint64_t> lastPerformanceMicrosInConnectedSegment_;
  std::uint64_t eligiblePerformanceCoverageMicros_ = 0;
  std::optional<std::uint64_t> maximumPerformanceSampleGapMicros_;
  std::uint64_t connectionAttempts_ = 0;
  std::uint64_t successfulConnections_ = 0;
  std::uint64_t failedConnections_ = 0;
  std::uint64_t recoveryAttempts_ = 0;
  std::uint64_t successfulRecoveries_ = 0;
  std::uint64_t failedRecoveries_ = 0;
  BoundedDurationSeries successfulReconnectDurations_;
  BoundedDurationSeries failedRecoveryDurations_;
  std::uint64_t performanceSampleCount_ = 0;
  std::uint64_t inputRoundTripSampleCount_ = 0;
  std::uint64_t frameDropSampleCount_ = 0;
  std::uint64_t frameCountPresented_ = 0;
  std::uint64_t frameCountDropped_ = 0;
  FixedMetricHistogram framesPerSecond_{FixedMetricHistogram::framesPerSecondBounds()};
  FixedMetricHistogram frameJitter_{FixedMetricHistogram::frameJitterBounds()};
  FixedMetricHistogram frameDropFraction_{FixedMetricHistogram::frameDropFractionBounds()};
  FixedMetricHistogram inputRoundTrip_{FixedMetricHistogram::inputRoundTripBounds()};
  FixedMetricHistogram processCPU_{FixedMetricHistogram::processCPUBounds()};
  OnlineMemoryTrend memoryTrend_;
  std::uint64_t routeTransitionCount_ = 0;
  std::uint64_t scenarioTransitionCount_ = 0;
  std::uint64_t profileTransitionCount_ = 0;
  std::uint64_t codecTransitionCount_ = 0;
  std::uint64_t configurationTransitionCount_ = 0;
  std::uint64_t featureModeTransitionCount_ = 0;
  std::uint64_t thermalTransitionCount_ = 0;
  // A disruption run arms its trigger (foreground exit and return, a path change onto the pinned
  // route, a verified UDP block) before each recovery, so every recovery has exactly one cause.
  bool foregroundExitPending_ = false;
  bool scenarioTriggerArmed_ = false;
  std::uint64_t foregroundCycleCount_ = 0;
  std::uint64_t networkPathTransitionCount_ = 0;
  std::uint64_t udpBlockVerificationCount_ = 0;
  std::optional<RecoverySoakRoute> lastNetworkTransitionFrom_;
  std::optional<RecoverySoakRoute> lastNetworkTransitionTo_;
  std::uint64_t rejectedObservationCount_ = 0;
  std::map<RecoverySoakRejectionReason, std::uint64_t> rejectionCounts_;
  bool arithmeticOverflowed_ = false;
};

}  // namespace vesk::qualification
