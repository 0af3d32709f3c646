/*
 * Translates a session's callbacks into recorded events, samples and trace lines. Each statistics
 * sample is first read as a runtime condition and compared with the one in the run's manifest;
 * that comparison drives both the mismatch trace and the decision that media is usable. The frame
 * baseline and two once-only flags carry state between samples and are cleared when an attempt
 * starts and again after a stop. Stopping finishes the run through the hook and reports the
 * outcome as trace lines.
 */
#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionObserver.h"

#include <string>
#include <tuple>
#include <utility>

namespace vesk::qualification {

using platform::webrtc::WebRTCSessionStats;

namespace {

RecoverySoakRetinaFlowMode soakMode(media::FusionRetinaFlowMode mode) {
  switch (mode) {
    case media::FusionRetinaFlowMode::off: return RecoverySoakRetinaFlowMode::off;
    case media::FusionRetinaFlowMode::shadow: return RecoverySoakRetinaFlowMode::shadow;
    case media::FusionRetinaFlowMode::active: return RecoverySoakRetinaFlowMode::active;
  }
  // Reached only by a value outside the enumerators, which is then treated as off.
  return RecoverySoakRetinaFlowMode::off;
}

// 0 nominal, 1 fair, 2 serious, 3 critical; any other value is not a known state.
std::optional<RecoverySoakThermalState> soakThermal(int level) {
  if (level < 0 || level > 3) return std::nullopt;
  // The cast relies on the enumerators of `RecoverySoakThermalState` having the values 0 to 3 in
  // the order given above.
  return static_cast<RecoverySoakThermalState>(level);
}

}  // namespace

RecoverySoakSessionObserver::RecoverySoakSessionObserver(std::shared_ptr<RecoverySoakSessionHook> hook)
    : hook_(std::move(hook)) {}

RecoverySoakObservedRuntimeCondition RecoverySoakSessionObserver::observe(const WebRTCSessionStats& sample,
                                                                          const host::SessionMediaCondition& condition) {
  RecoverySoakObservedRuntimeCondition observed;
  observed.profile =
      RecoverySoakSessionHarness::observedVideoProfile(condition.planProfile, sample.frameWidth, sample.frameHeight);
  observed.frameWidth = sample.frameWidth;
  observed.frameHeight = sample.frameHeight;
  // With false passed for the custom codec setting, the fallback result is false for every sample,
  // while the codec itself is still detected from the encoder's name.
  std::tie(observed.codec, observed.customCodecFallbackObserved) = RecoverySoakSessionHarness::observedCodec(sample, false);
  // Generation 0 is left out of the reading instead of being reported as a number.
  if (condition.configurationGeneration != 0) observed.configurationGeneration = condition.configurationGeneration;
  // One of the flags is derived from the codec, so without a known codec the whole set stays
  // absent.
  if (observed.codec) {
    observed.featureFlags = RecoverySoakFeatureFlags{condition.fastLane, soakMode(condition.retinaFlowMode),
                                                     *observed.codec == RecoverySoakCodec::customVideoToolboxH264,
                                                     false};
  }
  observed.thermalState = soakThermal(condition.thermalLevel);
  return observed;
}

void RecoverySoakSessionObserver::attemptStarted(std::uint64_t nowMicros) {
  // A total left from an earlier attempt must not serve as the baseline, or the new attempt could
  // be called ready on its first sample.
  frameBaseline_.reset();
  initialReadyRecorded_ = false;
  conditionMismatchTraced_ = false;
  hook_->recordEvent(RecoverySoakEvent::connectionAttemptStarted(), nowMicros);
}

void RecoverySoakSessionObserver::attemptFailed(std::uint64_t nowMicros) {
  hook_->recordEvent(RecoverySoakEvent::connectionAttemptFailed(), nowMicros);
}

void RecoverySoakSessionObserver::statisticsSampled(const WebRTCSessionStats& sample,
                                                    const host::SessionMediaCondition& condition,
                                                    std::uint64_t nowMicros) {
  const RecoverySoakObservedRuntimeCondition observed = observe(sample, condition);
  const RecoverySoakCondition& expected = hook_->manifest().condition();
  const bool matches = observed.matches(expected);
  // Traced at most once per attempt. An incomplete reading does not use up that one trace, since a
  // value still missing is not yet a mismatch.
  if (!conditionMismatchTraced_ && observed.isComplete() && !matches) {
    conditionMismatchTraced_ = true;
    RecoverySoakTrace::write(RecoverySoakTrace::conditionMismatch(observed, expected));
  }
  // Samples are recorded even when the condition does not match. This comes before the ready event
  // below, so the hook gives the event a later time than the sample that revealed it.
  hook_->recordStats(sample, observed, nowMicros);

  if (!condition.connected || !matches || !condition.controlChannelsOpen || !sample.framesEncodedTotal) return;
  const double total = *sample.framesEncodedTotal;
  if (!frameBaseline_) {
    frameBaseline_ = total;
    return;
  }
  // Totals of 100, 100 and 130 set the baseline, do nothing, then count as usable media. A total
  // that has not risen leaves the baseline where it was.
  if (total <= *frameBaseline_) return;
  frameBaseline_ = total;
  // The event is recorded once per attempt, while the callback below runs for every qualifying
  // rise, so a driver can also notice media returning after a recovery.
  if (!initialReadyRecorded_) {
    initialReadyRecorded_ = true;
    hook_->recordEvent(RecoverySoakEvent::connectionUsableMediaReady(), nowMicros);
  }
  if (hook_->onUsableMedia) hook_->onUsableMedia(nowMicros);
}

void RecoverySoakSessionObserver::recoveryRequested(std::uint64_t nowMicros) {
  if (hook_->onRecoveryRequested) hook_->onRecoveryRequested(nowMicros);
}

void RecoverySoakSessionObserver::inputRoundTrip(std::uint64_t hostProcessingMicros, std::uint64_t nowMicros) {
  // Converts to milliseconds: 12,500 microseconds become 12.5. The time is passed on without the
  // hook's adjustment; adjusted times are at least the caller's reading, so a sample taken at the
  // same instant can still use this value.
  hook_->harness().noteInputRoundTrip(static_cast<double>(hostProcessingMicros) / 1000.0, nowMicros);
}

void RecoverySoakSessionObserver::stopStarted() { RecoverySoakTrace::write(RecoverySoakTrace::stopStarted()); }

void RecoverySoakSessionObserver::stopped(std::uint64_t nowMicros) {
  auto directory = RecoverySoakSessionHarness::artifactDirectory();
  // If no directory can be found, the hook is not asked to finish and the lookup error takes the
  // same path as a failed write.
  auto written = directory ? hook_->finish(RecoverySoakSessionFinishReason::cleanStop(), *directory, nowMicros)
                           : RecoverySoakSessionHarness::FinishResult(runtime::fail(directory.error()));
  if (written) {
    RecoverySoakTrace::write(RecoverySoakTrace::artifactWritten(*written));
  } else {
    const std::string description = written.error().description();
    logger_.error("recovery_soak_finalize_failed=%{public}s", description);
    RecoverySoakTrace::write(RecoverySoakTrace::artifactFailed(description));
  }
  // Cleared whether or not the artifact was written.
  frameBaseline_.reset();
  initialReadyRecorded_ = false;
  conditionMismatchTraced_ = false;
  // Comes after the artifact line on success and failure alike, so a driver that waits for it has
  // already been sent the outcome.
  RecoverySoakTrace::write(RecoverySoakTrace::stopCompleted());
}

}  // namespace vesk::qualification
