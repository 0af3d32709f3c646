#include <stop_token>
#include <utility>

#include "Vesk_Desktop_Host/session/SessionMediaRules.h"
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "core/media/live/VideoStreamPlanner.h"
#include "platform/capture/CaptureTypes.h"

namespace vesk::host {

// A display whose mode someone else changed (a settings panel, `xrandr`) is followed as if the
// tablet had asked for it: the display is read again, the pointer maps onto its new frame, the
// stream is planned for its new size with the tablet's last viewport and limits, and the capture
// and the video sender take that plan. Restarting the capture with its old plan instead would
// send frames of the old size with the new desktop scaled into them.
void WebRTCHostSession::followDisplayChange(ScreenCaptureFailure failure) {
  thread_.check();
  if (isStopping_ || !capture_ || !activeDisplay_) return;
  displayChangeFailure_ = std::move(failure);
  if (videoProfileTransitionInProgress_) {
    // The request may be the one that changed the mode; whatever it leaves is followed after it.
    displayFollowDeferred_ = true;
    return;
  }
  if (displayFollowRunning()) {
    displayFollowAgain_ = true;
    return;
  }
  logger_.notice("display_change_observed display=%ld", static_cast<std::int64_t>(activeDisplay_->displayID));
  displayFollowAgain_ = false;
  displayFollowTask_ = runDisplayFollow();
  displayFollowTask_.start(executor_);
}

runtime::Task<void> WebRTCHostSession::runDisplayFollow() {
  const std::stop_token token = co_await runtime::currentStopToken();
  const std::uint64_t generation = operationGeneration_;
  CaptureBridge* const bridge = capture_.get();
  // The stop that ends the session waits for this task before it stops the capture.
  const auto ended = [this, &token, generation, bridge] {
    return token.stop_requested() || isStopping_ || generation != operationGeneration_ || capture_.get() != bridge ||
           !activeDisplay_;
  };
  const auto recover = [this] {
    requestMediaRecovery("screen_capture_stopped", displayChangeFailure_.domain, displayChangeFailure_.code);
  };
  do {
    displayFollowAgain_ = false;
    if (ended()) co_return;
    if (videoProfileTransitionInProgress_) {
      displayFollowDeferred_ = true;
      co_return;
    }
    const std::uint32_t displayID = activeDisplay_->displayID;
    runtime::Task<std::optional<SessionDisplay>> refreshing = displays_->refresh(displayID);
    std::optional<SessionDisplay> refreshed = co_await refreshing;
    if (ended()) co_return;
    // The tablet is shown the display a new session would show: when that is now another one
    // (the shown display's monitor was unplugged or switched off, the primary monitor was
    // switched back on or re-plugged, or another monitor was made primary), the tablet is shown
    // that one, and the pointer and the plan follow it as they follow a resize. Restarting the
    // capture on another display with the old plan and the old frame would scale that display
    // into the old size and post clicks where the old one was.
    runtime::Task<std::optional<SessionDisplay>> choosing = displays_->chooseMain();
    const std::optional<SessionDisplay> main = co_await choosing;
    if (ended()) co_return;
    if (main && main->displayID != displayID) {
      logger_.notice("display_replaced previous=%ld display=%ld", static_cast<std::int64_t>(displayID),
                     static_cast<std::int64_t>(main->displayID));
      refreshed = main;
    }
    if (!refreshed) {
      // Nothing is left to show: media recovery keeps trying.
      recover();
      co_return;
    }
    takeUpDisplay(*refreshed, PointerMapping::now);
    const std::optional<media::VideoStreamPlan> previous = bridge->currentPlan();
    const media::VideoStreamProfile profile = previous ? previous->profile : media::VideoStreamProfile::balanced;
    const media::VideoStreamPlan plan = stabilisedVideoStreamPlan(
        media::VideoStreamPlanner::plan(profile, activeSourcePixelSize_->width, activeSourcePixelSize_->height,
                                        lastRequestedViewport_, lastRequestedLimits_),
        previous);
    // The stream stopped when it saw the change: the new filter starts it again on the display as
    // it is now, whether or not the plan changed.
    runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updating = bridge->updateContentFilter(*refreshed, plan);
    const runtime::Result<void, ScreenCaptureFailure> updated = co_await updating;
    if (ended()) co_return;
    if (!updated) {
      recover();
      co_return;
    }
    if (videoSender_ && connection_) applyPlanToVideoSender(plan, true);
    if (!previous || *previous != plan) {
      applyRetinaFlowMediaMode(plan);
      // Rates and averages start again from the next sample, as after any change of settings.
      resetStatisticsIntervals();
    }
    logger_.notice("display_change_followed width=%ld height=%ld capture_width=%ld capture_height=%ld",
                   activeSourcePixelSize_->width, activeSourcePixelSize_->height, plan.captureSize.width,
                   plan.captureSize.height);
  } while (displayFollowAgain_);
}

runtime::Task<void> WebRTCHostSession::endDisplayFollow() {
  displayFollowDeferred_ = false;
  displayFollowAgain_ = false;
  if (!displayFollowTask_.valid()) co_return;
  displayFollowTask_.cancel();
  if (displayFollowTask_.started() && !displayFollowTask_.done()) co_await displayFollowTask_.join();
  displayFollowTask_ = {};
}

void WebRTCHostSession::applyPlanToVideoSender(const media::VideoStreamPlan& plan, bool profileUnchanged) {
  platform::webrtc::RtpParameters parameters = videoSender_->parameters();
  const auto budget = media::VideoEncoderBitrateBudget::resolve(plan, negotiatedH264ProfileLevelIDs(parameters));
  applyVideoEncodings(parameters, budget, plan);
  (void)videoSender_->setParameters(parameters);
  platform::webrtc::BitrateSettings bitrate;
  bitrate.minBitrateBps = clampedBitrate(estimatorMinimumBitrateBps(budget));
  // An encoder that keeps its profile keeps its estimate: restarting it from the starting rate
  // would throw away what the estimator has learnt about the path.
  if (!profileUnchanged) bitrate.startBitrateBps = clampedBitrate(budget.starting);
  bitrate.maxBitrateBps = clampedBitrate(budget.congestionMaximum);
  (void)connection_->setBitrate(bitrate);
}

}  // namespace vesk::host
