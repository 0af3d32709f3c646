/*
 * Turns one interval snapshot and the calibration figures beside it into six log records, keeping
 * nothing between calls. Each record repeats the same start_us, which is what ties the six
 * together when other log lines fall between them. The small helpers reduce optionals and
 * microseconds to the plain doubles and strings that the format texts take. Format fields and
 * arguments pair up by position, so a new figure has to go into both lists at the same place.
 */
#include "Vesk_Desktop_Host/capture/RetinaFlowQualityTelemetry.h"

#include <string>

#include "core/media/live/StringEnum.h"

namespace vesk::host {
namespace {

double orMinusOne(const std::optional<double>& value) { return value ? *value : -1.0; }
// An unsigned count is never negative, so -1 cannot be mistaken for a real value. The conversion
// to double is exact up to 2^53.
double orMinusOne(const std::optional<std::uint64_t>& value) {
  return value ? static_cast<double>(*value) : -1.0;
}
// Divides as double to keep the fraction: 1500 gives 1.5, where an integer division would give 1.
double milliseconds(std::uint64_t micros) { return static_cast<double>(micros) / 1000.0; }

std::string workloadName(const std::optional<C1VisualCalibrationWorkload>& workload) {
  return workload ? std::string(media::rawValue(*workload)) : std::string("unlabeled");
}

}  // namespace

void logRetinaFlowObservability(const runtime::Logger& logger, const RetinaFlowHostObservability& o) {
  const media::RetinaFlowObservabilitySnapshot& s = o.snapshot;
  const std::uint64_t start = s.intervalStartMicros;
  const std::string workload = workloadName(o.calibrationWorkload);
  // An end at or before the start counts as 0, since the unsigned subtraction would otherwise wrap
  // to a huge interval. With start 2000 and end 5500 it is 3500, printed as 3.5 ms.
  const std::uint64_t interval = s.intervalEndMicros > start ? s.intervalEndMicros - start : 0;
  logger.info(
      "c1_summary start_us=%{public}llu trigger=%{public}s workload=%{public}s authority_mode=%{public}s "
      "authority_reason=%{public}s adaptive_health_gate_15s_connected=true interval_ms=%{public}f state=%{public}s "
      "decisions=%{public}llu captured=%{public}llu transitions=%{public}llu expected_reconfigures=%{public}llu",
      start, media::rawValue(s.trigger), workload, media::rawValue(o.applicationMode),
      media::sortedRawValuesText(o.authorityReasons), milliseconds(interval), media::rawValue(s.currentState),
      s.decisionCount, s.capturedFrameDecisionCount, s.stateTransitionCount, s.expectedReconfigurationCount);
  // The captured counts come from the snapshot, the figures around the first motion from the
  // calibration fields of `o`. Both latencies stay in microseconds, as their labels say.
  logger.info(
      "c1_classification start_us=%{public}llu workload=%{public}s captured_motion=%{public}llu "
      "captured_settling=%{public}llu captured_detail=%{public}llu before_first_motion=%{public}llu "
      "post_motion_nonmotion=%{public}llu first_motion_us=%{public}f first_still_us=%{public}f",
      start, workload, s.capturedMotionDecisionCount, s.capturedSettlingDecisionCount, s.capturedDetailDecisionCount,
      o.calibrationCapturedBeforeFirstMotionCount, o.calibrationCapturedNonMotionAfterFirstMotionCount,
      orMinusOne(o.calibrationFirstMotionLatencyMicros), orMinusOne(o.calibrationFirstStillLatencyMicros));
  std::uint64_t total = s.dirtyValidCount;
  for (std::uint64_t count : {s.dirtyMissingCount, s.dirtyContradictoryCount}) {
    // Adds with saturation: if the total is UINT64_MAX - 5 and the count 10, a plain sum would
    // wrap to 4 and inflate every fraction, so the total stays at UINT64_MAX.
    total = count > UINT64_MAX - total ? UINT64_MAX : total + count;
  }
  auto fraction = [total](std::uint64_t count) {
    // Counts of 6 valid, 3 missing and 1 contradictory give 0.6, 0.3 and 0.1. The zero test comes
    // first because 0.0 / 0.0 would print as NaN.
    return total == 0 ? -1.0 : static_cast<double>(count) / static_cast<double>(total);
  };
  logger.info(
      "c1_dirty start_us=%{public}llu valid=%{public}llu missing=%{public}llu contradictory=%{public}llu "
      "valid_fraction=%{public}f missing_fraction=%{public}f contradictory_fraction=%{public}f ratio_mean=%{public}f "
      "ratio_max=%{public}f",
      start, s.dirtyValidCount, s.dirtyMissingCount, s.dirtyContradictoryCount, fraction(s.dirtyValidCount),
      fraction(s.dirtyMissingCount), fraction(s.dirtyContradictoryCount), orMinusOne(s.validDirtyRatioMean),
      orMinusOne(s.validDirtyRatioMaximum));
  // These ratios are separate optionals from the ones in c1_dirty, so one record can show -1 where
  // the other has a figure.
  logger.info(
      "c1_signal start_us=%{public}llu dirty_metadata=%{public}llu gpu_luma=%{public}llu unavailable=%{public}llu "
      "effective_ratio_mean=%{public}f effective_ratio_max=%{public}f",
      start, s.dirtyMetadataSignalCount, s.gpuLumaFallbackSignalCount, s.unavailableChangeSignalCount,
      orMinusOne(s.effectiveChangedRatioMean), orMinusOne(s.effectiveChangedRatioMaximum));
  // Units are mixed here: dwell times are converted to milliseconds, activity latencies stay in
  // microseconds. The p50 and p95 fields are upper bounds, which their labels do not say.
  logger.info(
      "c1_timing start_us=%{public}llu dwell_motion_ms=%{public}f dwell_settling_ms=%{public}f "
      "dwell_detail_ms=%{public}f activities=%{public}llu activity_motion_count=%{public}llu "
      "activity_motion_p50_us=%{public}f activity_motion_p95_us=%{public}f activity_motion_max_us=%{public}f",
      start, milliseconds(s.motionDwellMicros), milliseconds(s.settlingDwellMicros), milliseconds(s.detailDwellMicros),
      s.activityCount, s.activityToMotionCount, orMinusOne(s.activityToMotionP50UpperBoundMicros),
      orMinusOne(s.activityToMotionP95UpperBoundMicros), orMinusOne(s.activityToMotionMaximumMicros));
  // Plain counts without optionals, so 0 means none and -1 does not occur.
  logger.info(
      "c1_reasons start_us=%{public}llu fallback_dirty_decisions=%{public}llu fallback_clock_decisions=%{public}llu "
      "keyframe_settled_advisories=%{public}llu keyframe_recovery_advisories=%{public}llu "
      "keyframe_settled_cooldowns=%{public}llu keyframe_recovery_cooldowns=%{public}llu",
      start, s.dirtyMetadataFallbackDecisionCount, s.nonMonotonicFallbackDecisionCount,
      s.settledContentKeyframeAdvisoryCount, s.dirtyRecoveryKeyframeAdvisoryCount,
      s.settledContentKeyframeCooldownCount, s.dirtyRecoveryKeyframeCooldownCount);
}

}  // namespace vesk::host
