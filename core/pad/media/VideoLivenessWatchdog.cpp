/*
 * Decides when silent video needs a recovery by timing one activity window. Recorded activity
 * opens the window and counts samples, a presentation closes it, and evaluate measures its age.
 * Closing drops the start, the count and the decoder baseline together, so the next window has to
 * earn a recovery from scratch.
 */
#include "core/pad/media/VideoLivenessWatchdog.h"

namespace vesk::media {

void VideoLivenessWatchdog::closeWindow() {
  activityStartedAtMicros_.reset();
  activitySampleCount_ = 0;
  decodedFrameBaseline_.reset();
}

void VideoLivenessWatchdog::reset() {
  closeWindow();
  latestPresentationMicros_.reset();
  latestRecoveryMicros_.reset();
}

void VideoLivenessWatchdog::clearActivity() {
  closeWindow();
  latestPresentationMicros_.reset();
}

void VideoLivenessWatchdog::recordActivity(std::uint64_t nowMicros, std::optional<double> decodedFrames) {
  // Only the first sample sets the start and the baseline; later ones just add to the count, so
  // steady activity does not postpone the timeout.
  if (!activityStartedAtMicros_) {
    activityStartedAtMicros_ = nowMicros;
    decodedFrameBaseline_ = decodedFrames;
    activitySampleCount_ = 0;
  }
  ++activitySampleCount_;
}

void VideoLivenessWatchdog::recordPresentation(std::uint64_t nowMicros) {
  latestPresentationMicros_ = nowMicros;
  closeWindow();
}

std::optional<VideoLivenessWatchdog::RecoveryAction> VideoLivenessWatchdog::evaluate(std::uint64_t nowMicros,
                                                                                     double decodedFrames,
                                                                                     bool forceMediaRestart,
                                                                                     bool isMonitoring,
                                                                                     bool canRecover) {
  if (!isMonitoring || !canRecover) return std::nullopt;
  if (!activityStartedAtMicros_) return std::nullopt;
  if (activitySampleCount_ < configuration_.minimumActivitySamples) return std::nullopt;
  const std::uint64_t start = *activityStartedAtMicros_;
  // A time before the window's start only times out with no timeout at all.
  const bool timedOut = nowMicros >= start ? nowMicros - start >= configuration_.responseTimeoutMicros
                                           : configuration_.responseTimeoutMicros == 0;
  if (!timedOut) return std::nullopt;
  // A presentation closes the window, so this catches one opened afterwards by a sample stamped no
  // later than that presentation, for example both at 500.
  if (latestPresentationMicros_ && *latestPresentationMicros_ >= start) return std::nullopt;
  if (latestRecoveryMicros_) {
    const std::uint64_t last = *latestRecoveryMicros_;
    // The cooldown's end is exclusive: with a recovery at 100 and a cooldown of 10, 109 is blocked
    // and 110 is not.
    const bool inCooldown = nowMicros >= last ? nowMicros - last < configuration_.recoveryCooldownMicros
                                              : configuration_.recoveryCooldownMicros != 0;
    if (inCooldown) {
      closeWindow();
      return std::nullopt;
    }
  }
  // Frames decoded since the window opened but never shown point at the renderer.
  const bool decodingContinues = decodedFrameBaseline_ && !forceMediaRestart && decodedFrames > *decodedFrameBaseline_;
  // The choice above has to come before closeWindow, which clears the baseline it reads. Without a
  // baseline the media source is restarted.
  latestRecoveryMicros_ = nowMicros;
  closeWindow();
  return decodingContinues ? RecoveryAction::rebuildRenderer : RecoveryAction::restartMediaSource;
}

}  // namespace vesk::media
