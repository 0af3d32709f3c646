/*
 * Checks the exact text that logRetinaFlowObservability writes for one observability report, which
 * is six records from c1_summary to c1_reasons. Two reports go through the same logger, one filled
 * with figures and one left at its defaults apart from its interval, and a log sink gathers the
 * twelve texts for a single comparison in order. Together they show how figures are converted for
 * print and what stands in for an absent one: counts and dwell times print 0, while ratios,
 * fractions and latencies print -1.
 */
#include "Vesk_Desktop_Host/capture/RetinaFlowQualityTelemetry.h"

#include <gtest/gtest.h>

namespace vesk::host {
namespace {

using media::RetinaFlowApplyAuthorityReason;

// Verify the six records' exact text for a report with a workload and one without figures.
TEST(RetinaFlowQualityTelemetryTest, SixRecordsExactText) {
  // The sink has to be in place before the first report is logged, because the comparison at the
  // end reads the records back from it under the logger's name.
  auto sink = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped(sink);
  const runtime::Logger logger("RetinaFlow");

  RetinaFlowHostObservability full;
  media::RetinaFlowObservabilitySnapshot& s = full.snapshot;
  s.trigger = media::RetinaFlowObservabilityTrigger::stateTransition;
  s.intervalStartMicros = 5'000'000;
  // The interval is 6,500,500 - 5,000,000 = 1,500,500 us, printed as interval_ms=1500.500000, so
  // the half millisecond must survive the conversion.
  s.intervalEndMicros = 6'500'500;
  s.currentState = media::RetinaFlowState::detailRefinement;
  s.decisionCount = 90;
  s.capturedFrameDecisionCount = 80;
  // The three classes add up to the 80 captured frames: 50 + 20 + 10.
  s.capturedMotionDecisionCount = 50;
  s.capturedSettlingDecisionCount = 20;
  s.capturedDetailDecisionCount = 10;
  s.stateTransitionCount = 2;
  s.expectedReconfigurationCount = 1;
  // The fractions in c1_dirty are taken over valid, missing and contradictory together, here 3 + 1
  // + 0 = 4, which gives 0.75, 0.25 and 0. In the second report that total is 0, and the fractions
  // print -1 instead of dividing by it.
  s.dirtyValidCount = 3;
  s.dirtyMissingCount = 1;
  s.validDirtyRatioMean = 0.25;
  s.validDirtyRatioMaximum = 0.5;
  s.dirtyMetadataSignalCount = 3;
  s.gpuLumaFallbackSignalCount = 77;
  s.effectiveChangedRatioMean = 0.125;
  s.effectiveChangedRatioMaximum = 1;
  // Dwell times are given in microseconds but printed in milliseconds (1000.5 here), while the
  // activity latencies below stay in microseconds.
  s.motionDwellMicros = 1'000'500;
  s.settlingDwellMicros = 150'000;
  s.activityCount = 4;
  s.activityToMotionCount = 3;
  s.activityToMotionP50UpperBoundMicros = 8'333;
  s.activityToMotionP95UpperBoundMicros = 16'667;
  s.activityToMotionMaximumMicros = 16'000;
  s.settledContentKeyframeAdvisoryCount = 1;
  s.dirtyRecoveryKeyframeCooldownCount = 2;
  full.calibrationWorkload = C1VisualCalibrationWorkload::fineTextScroll;
  // Only the first motion latency is set; the first still latency is left unset and so prints as
  // -1.
  full.calibrationFirstMotionLatencyMicros = 12'000;
  full.calibrationCapturedBeforeFirstMotionCount = 2;
  full.applicationMode = RetinaFlowHostApplicationMode::shadow;
  // The reasons are given here in the opposite order to the one expected in authority_reason, so
  // the printed order does not depend on the order of this list.
  full.authorityReasons = {RetinaFlowApplyAuthorityReason::stabilizing, RetinaFlowApplyAuthorityReason::networkPressure};
  logRetinaFlowObservability(logger, full);

  RetinaFlowHostObservability empty;
  empty.snapshot.intervalStartMicros = 9;
  // The end lies 6 us before the start, and the record must show a length of 0 rather than a
  // negative or wrapped one.
  empty.snapshot.intervalEndMicros = 3;  // before its start
  logRetinaFlowObservability(logger, empty);

  const std::vector<std::string> expected{
      "c1_summary start_us=5000000 trigger=stateTransition workload=fine_text_scroll authority_mode=shadow "
      "authority_reason=networkPressure,stabilizing adaptive_health_gate_15s_connected=true interval_ms=1500.500000 "
      "state=detailRefinement decisions=90 captured=80 transitions=2 expected_reconfigures=1",
      "c1_classification start_us=5000000 workload=fine_text_scroll captured_motion=50 captured_settling=20 "
      "captured_detail=10 before_first_motion=2 post_motion_nonmotion=0 first_motion_us=12000.000000 "
      "first_still_us=-1.000000",
      "c1_dirty start_us=5000000 valid=3 missing=1 contradictory=0 valid_fraction=0.750000 missing_fraction=0.250000 "
      "contradictory_fraction=0.000000 ratio_mean=0.250000 ratio_max=0.500000",
      "c1_signal start_us=5000000 dirty_metadata=3 gpu_luma=77 unavailable=0 effective_ratio_mean=0.125000 "
      "effective_ratio_max=1.000000",
      "c1_timing start_us=5000000 dwell_motion_ms=1000.500000 dwell_settling_ms=150.000000 dwell_detail_ms=0.000000 "
      "activities=4 activity_motion_count=3 activity_motion_p50_us=8333.000000 activity_motion_p95_us=16667.000000 "
      "activity_motion_max_us=16000.000000",
      "c1_reasons start_us=5000000 fallback_dirty_decisions=0 fallback_clock_decisions=0 "
      "keyframe_settled_advisories=1 keyframe_recovery_advisories=0 keyframe_settled_cooldowns=0 "
      "keyframe_recovery_cooldowns=2",
      "c1_summary start_us=9 trigger=periodic workload=unlabeled authority_mode=shadow authority_reason= "
      "adaptive_health_gate_15s_connected=true interval_ms=0.000000 state=motion decisions=0 captured=0 "
      "transitions=0 expected_reconfigures=0",
      "c1_classification start_us=9 workload=unlabeled captured_motion=0 captured_settling=0 captured_detail=0 "
      "before_first_motion=0 post_motion_nonmotion=0 first_motion_us=-1.000000 first_still_us=-1.000000",
      "c1_dirty start_us=9 valid=0 missing=0 contradictory=0 valid_fraction=-1.000000 missing_fraction=-1.000000 "
      "contradictory_fraction=-1.000000 ratio_mean=-1.000000 ratio_max=-1.000000",
      "c1_signal start_us=9 dirty_metadata=0 gpu_luma=0 unavailable=0 effective_ratio_mean=-1.000000 "
      "effective_ratio_max=-1.000000",
      "c1_timing start_us=9 dwell_motion_ms=0.000000 dwell_settling_ms=0.000000 dwell_detail_ms=0.000000 "
      "activities=0 activity_motion_count=0 activity_motion_p50_us=-1.000000 activity_motion_p95_us=-1.000000 "
      "activity_motion_max_us=-1.000000",
      "c1_reasons start_us=9 fallback_dirty_decisions=0 fallback_clock_decisions=0 keyframe_settled_advisories=0 "
      "keyframe_recovery_advisories=0 keyframe_settled_cooldowns=0 keyframe_recovery_cooldowns=0",
  };
  // Comparing the whole list also fixes the number of records and their order, so an added,
  // missing or swapped record fails as well as a changed character.
  EXPECT_EQ(sink->texts("RetinaFlow"), expected);
}

}  // namespace
}  // namespace vesk::host
