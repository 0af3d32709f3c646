/*
 * Holds the figures of one finished interval as plain data, together with a few values worked out
 * from them on request. The accumulator fills the fields once from its tallies; durations and
 * shares are computed from the stored fields at each call, so they follow a field that is changed
 * later.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "core/media/quality/RetinaFlowObservabilityTrigger.h"
#include "core/media/live/RetinaFlowState.h"

namespace vesk::media {

// One interval report of RetinaFlow's decisions. Counters saturate at the largest unsigned
// 64-bit value; durations are monotonic microseconds.
struct RetinaFlowObservabilitySnapshot {
  RetinaFlowObservabilityTrigger trigger = RetinaFlowObservabilityTrigger::periodic;
  std::uint64_t intervalStartMicros = 0;
  std::uint64_t intervalEndMicros = 0;
  RetinaFlowState currentState = RetinaFlowState::motion;  // of the last decision
  std::uint64_t decisionCount = 0;
  std::uint64_t capturedFrameDecisionCount = 0;
  std::uint64_t capturedMotionDecisionCount = 0;
  std::uint64_t capturedSettlingDecisionCount = 0;
  std::uint64_t capturedDetailDecisionCount = 0;
  std::uint64_t stateTransitionCount = 0;
  std::uint64_t expectedReconfigurationCount = 0;  // decisions that changed frame rate or bit rate
  std::uint64_t dirtyValidCount = 0;
  std::uint64_t dirtyMissingCount = 0;
  std::uint64_t dirtyContradictoryCount = 0;
  // Mean and maximum cover only ratios from 0 to 1 on frames judged valid; both are none when the
  // interval had no such frame.
  std::optional<double> validDirtyRatioMean = std::nullopt;
  std::optional<double> validDirtyRatioMaximum = std::nullopt;
  std::uint64_t dirtyMetadataSignalCount = 0;
  std::uint64_t gpuLumaFallbackSignalCount = 0;
  std::uint64_t unavailableChangeSignalCount = 0;
  std::optional<double> effectiveChangedRatioMean = std::nullopt;
  std::optional<double> effectiveChangedRatioMaximum = std::nullopt;
  // The three dwell times add up to the interval's length in a report built by the accumulator,
  // apart from saturation.
  std::uint64_t motionDwellMicros = 0;
  std::uint64_t settlingDwellMicros = 0;
  std::uint64_t detailDwellMicros = 0;
  std::uint64_t activityCount = 0;
  // Counts answered inputs, not inputs. Several inputs before one motion decision count once, and
  // an input from an earlier interval may be answered in this one, so this can be below or above
  // `activityCount`.
  std::uint64_t activityToMotionCount = 0;
  std::optional<std::uint64_t> activityToMotionP50UpperBoundMicros = std::nullopt;
  std::optional<std::uint64_t> activityToMotionP95UpperBoundMicros = std::nullopt;
  std::optional<std::uint64_t> activityToMotionMaximumMicros = std::nullopt;
  std::uint64_t dirtyMetadataFallbackDecisionCount = 0;
  std::uint64_t nonMonotonicFallbackDecisionCount = 0;
  std::uint64_t settledContentKeyframeAdvisoryCount = 0;
  std::uint64_t dirtyRecoveryKeyframeAdvisoryCount = 0;
  // Counted per decision that held a key frame back, so one waiting request can add several.
  std::uint64_t settledContentKeyframeCooldownCount = 0;
  std::uint64_t dirtyRecoveryKeyframeCooldownCount = 0;

  // End minus start, 0 when the end is earlier.
  std::uint64_t intervalDurationMicros() const {
    return intervalEndMicros >= intervalStartMicros ? intervalEndMicros - intervalStartMicros : 0;
  }
  // Captured-frame decisions with a dirty-metadata judgement (saturating).
  std::uint64_t dirtySampleCount() const;
  // Shares of `dirtySampleCount`; none when it is 0.
  std::optional<double> dirtyValidFraction() const { return fractionOf(dirtyValidCount); }
  std::optional<double> dirtyMissingFraction() const { return fractionOf(dirtyMissingCount); }
  std::optional<double> dirtyContradictoryFraction() const { return fractionOf(dirtyContradictoryCount); }

  friend bool operator==(const RetinaFlowObservabilitySnapshot&, const RetinaFlowObservabilitySnapshot&) = default;

 private:
  std::optional<double> fractionOf(std::uint64_t count) const;
};

}  // namespace vesk::media
