#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/media/quality/LatencyHistogram.h"
#include "core/media/quality/RetinaFlowDecision.h"
#include "core/media/quality/RetinaFlowObservabilitySnapshot.h"
#include "core/media/quality/RetinaFlowSample.h"
#include "core/media/live/RetinaFlowState.h"

namespace vesk::media {

// How often the accumulator reports; each interval is at least 1 µs.
struct RetinaFlowObservabilityConfiguration {
  RetinaFlowObservabilityConfiguration(std::uint64_t periodicReportIntervalMicros,
                                       std::uint64_t minimumTransitionReportIntervalMicros)
      : periodicReportIntervalMicros(periodicReportIntervalMicros < 1 ? 1 : periodicReportIntervalMicros),
        minimumTransitionReportIntervalMicros(
            minimumTransitionReportIntervalMicros < 1 ? 1 : minimumTransitionReportIntervalMicros) {}

  std::uint64_t periodicReportIntervalMicros;
  std::uint64_t minimumTransitionReportIntervalMicros;

  friend bool operator==(const RetinaFlowObservabilityConfiguration&,
                         const RetinaFlowObservabilityConfiguration&) = default;
};

// The frame rate and bit rate a decision asks the encoder for.
struct PlanSignature {
  std::int64_t maximumFPS = 0;
  std::int64_t maximumBitrateBps = 0;

  friend bool operator==(const PlanSignature&, const PlanSignature&) = default;
};

// Condenses RetinaFlow decisions into interval reports: decision counts, time spent in each
// state, dirty-metadata health, measured change, key-frame advisories and how quickly remote
// input became a `motion` decision. A report is made on a state transition (at most once per
// minimum transition interval), when the periodic interval has run out, and on `finish`.
// Observation time never goes back: an earlier sample time is raised to the last one seen.
// A plain value; the owner serialises calls.
class RetinaFlowObservabilityAccumulator {
 public:
  // `initialMaximumFPS` and `initialMaximumBitrateBps` describe the plan in force before the first
  // decision; they count only when both are present and at least 1.
  explicit RetinaFlowObservabilityAccumulator(RetinaFlowObservabilityConfiguration configuration,
                                              std::optional<std::int64_t> initialMaximumFPS = std::nullopt,
                                              std::optional<std::int64_t> initialMaximumBitrateBps = std::nullopt);

  // Records one policy evaluation. `nowMicros` is the time the decision was made; `activityMicros`
  // the time of the sample's input activity (the sample's time when absent). Returns a report when
  // one is due.
  std::optional<RetinaFlowObservabilitySnapshot> record(const RetinaFlowSample& sample,
                                                        const RetinaFlowDecision& decision, std::uint64_t nowMicros,
                                                        std::optional<std::uint64_t> activityMicros = std::nullopt);

  // Closes the interval when RetinaFlow stops or is reconfigured; none when nothing was seen since
  // the last report.
  std::optional<RetinaFlowObservabilitySnapshot> finish(std::uint64_t nowMicros);

  const RetinaFlowObservabilityConfiguration& configuration() const { return configuration_; }
  std::optional<std::uint64_t> intervalStartMicros() const { return intervalStartMicros_; }
  std::optional<std::uint64_t> lastObservedMicros() const { return lastObservedMicros_; }
  std::optional<std::uint64_t> lastReportMicros() const { return lastReportMicros_; }
  std::optional<RetinaFlowState> currentState() const { return currentState_; }
  std::optional<PlanSignature> lastPlan() const { return lastPlan_; }
  std::optional<std::uint64_t> pendingActivityMicros() const { return pendingActivityMicros_; }

 private:
  // The interval's tallies; cleared after every report.
  struct Interval {
    std::uint64_t decisionCount = 0;
    std::uint64_t capturedFrameDecisionCount = 0;
    std::array<std::uint64_t, 3> capturedDecisionCountByState{};
    std::uint64_t stateTransitionCount = 0;
    std::uint64_t expectedReconfigurationCount = 0;
    std::array<std::uint64_t, 3> dirtyCountByHealth{};
    double validDirtyRatioSum = 0;
    std::uint64_t validDirtyRatioCount = 0;
    std::optional<double> validDirtyRatioMaximum;
    std::array<std::uint64_t, 3> signalCountBySource{};
    double effectiveChangedRatioSum = 0;
    std::uint64_t effectiveChangedRatioCount = 0;
    std::optional<double> effectiveChangedRatioMaximum;
    std::array<std::uint64_t, 3> dwellMicrosByState{};
    std::uint64_t activityCount = 0;
    LatencyHistogram activityToMotionLatency;
    std::array<std::uint64_t, 2> fallbackCountByReason{};
    std::array<std::uint64_t, 2> keyframeAdvisoryCountByReason{};
    std::array<std::uint64_t, 2> keyframeCooldownCountByReason{};
  };

  void addDwell(std::uint64_t untilMicros);
  RetinaFlowObservabilitySnapshot makeSnapshot(RetinaFlowObservabilityTrigger trigger, std::uint64_t endMicros);

  RetinaFlowObservabilityConfiguration configuration_;
  std::optional<std::uint64_t> intervalStartMicros_;
  std::optional<std::uint64_t> lastObservedMicros_;
  std::optional<std::uint64_t> lastReportMicros_;
  std::optional<RetinaFlowState> currentState_;
  std::optional<PlanSignature> lastPlan_;
  std::optional<std::uint64_t> pendingActivityMicros_;
  Interval interval_;
};

}  // namespace vesk::media
