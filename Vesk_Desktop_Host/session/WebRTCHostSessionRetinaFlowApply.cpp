// RetinaFlow's active mode: while both the authority and the media run `active`, each decision of
// the coordinator becomes a capture plan and video-sender settings, applied one at a time (the
// newest waiting application replaces an older one); leaving the mode puts the capture and the
// sender back on the plan RetinaFlow started from.
#include <algorithm>
#include <string>

#include "Vesk_Desktop_Host/session/SessionMediaRules.h"
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "core/media/live/StringEnum.h"
#include "core/media/live/VideoEncoderBitrateBudget.h"

namespace vesk::host {
namespace {

using media::FusionRetinaFlowMode;

// Joins domain and code with a space for the log: domain "capture" and code -5 give "capture -5".
std::string describe(const ScreenCaptureFailure& failure) {
  return failure.domain + " " + std::to_string(failure.code);
}

}  // namespace

// Applies the waiting applications one after another, so two capture updates from here never
// overlap. Taking each out of the slot before its wait leaves room for a newer one.
runtime::Task<void> WebRTCHostSession::runRetinaFlowApplyTask() {
  const std::stop_token token = co_await runtime::currentStopToken();
  while (!token.stop_requested() && pendingRetinaFlowApplication_) {
    const RetinaFlowHostApplication application = *std::exchange(pendingRetinaFlowApplication_, std::nullopt);
    runtime::Task<void> applying = applyRetinaFlowApplication(application);
    co_await applying;
  }
  // From inside the task: it runs on to its end.
  retinaFlowApplyTask_ = {};
  if (!token.stop_requested() && pendingRetinaFlowApplication_) {
    retinaFlowApplyTask_ = runRetinaFlowApplyTask();
    retinaFlowApplyTask_.start(executor_);
  }
}

// Turns one decision into a plan, updates the capture with it and writes the sender only once that
// has succeeded. The session can change during the update, so the conditions are checked before it
// and again after it.
runtime::Task<void> WebRTCHostSession::applyRetinaFlowApplication(RetinaFlowHostApplication application) {
  const auto bothActive = [this] {
    return effectiveRetinaFlowAuthorityMode_ == FusionRetinaFlowMode::active &&
           configuredRetinaFlowMediaMode_ == FusionRetinaFlowMode::active;
  };
  if (application.epoch != activeRetinaFlowEpoch_ || !bothActive() || !retinaFlowBaselinePlan_ ||
      retinaFlowBaselinePlan_->profile != media::VideoStreamProfile::retina || !capture_ || !videoSender_ ||
      !connection_) {
    co_return;
  }
  const media::RetinaFlowDecision& decision = application.decision;
  // A copy, since the member may be reset while the update is awaited and the failure path still
  // needs the plan to go back to.
  const media::VideoStreamPlan baseline = *retinaFlowBaselinePlan_;
  media::VideoStreamPlan plan;
  plan.profile = media::VideoStreamProfile::retina;
  plan.captureSize = baseline.captureSize;
  // A decision can lower the baseline's frame rate but not raise it: 120 decided over a baseline
  // of 60 gives 60.
  plan.maximumFPS = std::min(decision.maximumFPS, baseline.maximumFPS);
  plan.queueDepth = baseline.queueDepth;
  // The lowest of the three wins. With 8 Mbit/s decided, a baseline of 20 and a fixed limit of at
  // least 8, the ceiling is 8.
  const std::int64_t ceiling =
      std::min({decision.baseVideoMaximumBitrateBps, baseline.maximumBitrateBps, kRetinaFlowMaximumTotalBitrateBps});
  // Minimum and start are lowered along with the ceiling, so neither ends up above the maximum: a
  // baseline start of 10 Mbit/s under a ceiling of 8 becomes 8.
  plan.minimumBitrateBps = std::min(ceiling, baseline.minimumBitrateBps);
  plan.startingBitrateBps = std::min(ceiling, baseline.startingBitrateBps);
  plan.maximumBitrateBps = ceiling;
  plan.degradationPolicy = baseline.degradationPolicy;

  // Advice only: the encoder decides its key frames itself.
  if (decision.keyframeRequest) {
    logger_.info("keyframe_advisory=%{public}s state=%{public}s", media::rawValue(*decision.keyframeRequest),
                 media::rawValue(decision.state));
  }
  // An unchanged plan causes neither a capture reconfiguration nor a sender write.
  if (capture_->currentPlan() == plan) co_return;
  // Remembered to tell after the wait whether capture_ is still the same object; the failure path
  // uses it only if it is.
  CaptureBridge* bridge = capture_.get();
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updating = bridge->updateConfiguration(plan);
  const runtime::Result<void, ScreenCaptureFailure> updated = co_await updating;
  if (updated) {
    // If the mode or epoch changed during the update, the sender is left alone; the capture keeps
    // the new plan until the change that overtook it sets another.
    if (application.epoch != activeRetinaFlowEpoch_ || !bothActive() || !videoSender_ || !connection_) co_return;
    applyVideoSenderParameters(plan, baseline.maximumBitrateBps);
    syncDetailFusionPlan();
    logger_.info("state=%{public}s fps=%{public}ld max_mbps=%{public}f pressure=%{public}s",
                 media::rawValue(decision.state), plan.maximumFPS,
                 static_cast<double>(plan.maximumBitrateBps) / 1'000'000.0, media::rawValue(decision.networkPressure));
    co_return;
  }
  logger_.error("dynamic_configuration_failed=%{public}s", describe(updated.error()));
  // With a stale epoch the run has already been ended elsewhere, and restoring here could
  // overwrite the plan that followed it.
  if (application.epoch != activeRetinaFlowEpoch_) co_return;
  // Back to the plan RetinaFlow started from, and RetinaFlow no longer steers it.
  if (capture_.get() == bridge) {
    runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restoring = bridge->updateConfiguration(baseline);
    (void)co_await restoring;
  }
  if (videoSender_ && connection_) applyVideoSenderParameters(baseline, std::nullopt);
  // The new epoch and the cleared baseline each make handleRetinaFlowApplication drop what still
  // comes from this run, until applyRetinaFlowMediaMode starts another.
  activeRetinaFlowEpoch_ = retinaFlowCoordinator_->stop();
  retinaFlowBaselinePlan_.reset();
  pendingRetinaFlowApplication_.reset();
  syncDetailFusionPlan();
}

// Puts capture and sender back on the given plan when active mode ends. Its caller first awaits
// deactivateRetinaFlowMedia, so no application can land after it.
runtime::Task<void> WebRTCHostSession::restoreFixedH264Capture(media::VideoStreamPlan plan) {
  const std::stop_token token = co_await runtime::currentStopToken();
  if (plan.profile != media::VideoStreamProfile::retina || !capture_ || !videoSender_ || !connection_) co_return;
  if (capture_->currentPlan() != plan) {
    runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updating = capture_->updateConfiguration(plan);
    const runtime::Result<void, ScreenCaptureFailure> updated = co_await updating;
    if (!updated) logger_.error("fixed_h264_capture_restore_failed=%{public}s", describe(updated.error()));
  }
  // A failed capture update is only logged: the sender limits are still restored, unless the
  // session is stopping or the sender or connection went away during the wait.
  if (token.stop_requested() || isStopping_ || !videoSender_ || !connection_) co_return;
  applyVideoSenderParameters(plan, std::nullopt);
}

// Derives the sender's encodings and the connection's bitrate range from one budget, so the two
// agree. Callers make sure that videoSender_ and connection_ are set, as both are used unchecked.
void WebRTCHostSession::applyVideoSenderParameters(const media::VideoStreamPlan& plan,
                                                   std::optional<std::int64_t> requestedMaximumBps) {
  // The sender's present parameters are read, changed and written back, and the negotiated H.264
  // profile levels in them also bound the budget.
  platform::webrtc::RtpParameters parameters = videoSender_->parameters();
  const auto budget =
      media::VideoEncoderBitrateBudget::resolve(plan, negotiatedH264ProfileLevelIDs(parameters), requestedMaximumBps);
  applyVideoEncodings(parameters, budget, plan);
  (void)videoSender_->setParameters(parameters);
  platform::webrtc::BitrateSettings bitrate;
  bitrate.minBitrateBps = clampedBitrate(estimatorMinimumBitrateBps(budget));
  bitrate.maxBitrateBps = clampedBitrate(budget.congestionMaximum);
  (void)connection_->setBitrate(bitrate);
}

}  // namespace vesk::host
