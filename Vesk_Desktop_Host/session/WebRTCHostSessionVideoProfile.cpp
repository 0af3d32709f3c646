#include <limits>
#include <stop_token>
#include <utility>

#include "Vesk_Desktop_Host/session/SessionMediaRules.h"
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "core/media/live/VideoColorContract.h"
#include "core/media/live/VideoEncoderBitrateBudget.h"
#include "core/media/live/VideoStreamPlanner.h"

namespace vesk::host {
namespace {

std::optional<media::VideoStreamProfile> streamProfile(wire::VeskWire_VideoProfile profile) {
  switch (profile) {
    case wire::VIDEO_PROFILE_BALANCED:
      return media::VideoStreamProfile::balanced;
    case wire::VIDEO_PROFILE_RETINA:
      return media::VideoStreamProfile::retina;
    case wire::VIDEO_PROFILE_LOW_LATENCY:
      return media::VideoStreamProfile::lowLatency;
    case wire::VIDEO_PROFILE_NATIVE_EXPERIMENTAL:
      return media::VideoStreamProfile::nativeExperimental;
    default:
      return std::nullopt;
  }
}

wire::VeskWire_VideoProfile wireProfile(media::VideoStreamProfile profile) {
  switch (profile) {
    case media::VideoStreamProfile::retina:
      return wire::VIDEO_PROFILE_RETINA;
    case media::VideoStreamProfile::lowLatency:
      return wire::VIDEO_PROFILE_LOW_LATENCY;
    case media::VideoStreamProfile::nativeExperimental:
      return wire::VIDEO_PROFILE_NATIVE_EXPERIMENTAL;
    case media::VideoStreamProfile::balanced:
      break;
  }
  return wire::VIDEO_PROFILE_BALANCED;
}

std::uint32_t unsigned32(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

// What the tablet is told about the display after a request that could not be carried through.
DisplaySizingStatus failedSizing(DisplaySizingStatus status) {
  return status == DisplaySizingStatus::restoreFailed ? DisplaySizingStatus::restoreFailed : DisplaySizingStatus::failed;
}

}  // namespace

wire::VeskWire_AppliedVideoProfile WebRTCHostSession::makeAppliedVideoProfile(
    const wire::VeskWire_VideoProfileIntent& request, const media::VideoStreamPlan& plan, const std::string& status,
    const std::string& reason, const std::string& displaySizingStatus) {
  wire::VeskWire_AppliedVideoProfile answer;
  answer.set_request_id(request.request_id());
  answer.set_requested_profile(request.profile());
  answer.set_applied_profile(wireProfile(plan.profile));
  answer.set_capture_width(unsigned32(plan.captureSize.width));
  answer.set_capture_height(unsigned32(plan.captureSize.height));
  answer.set_maximum_fps(unsigned32(plan.maximumFPS));
  answer.set_maximum_bitrate_bps(unsigned32(plan.maximumBitrateBps));
  answer.set_codec("H264");
  answer.set_codec_profile("vesk-stock-webrtc-h264-v1");
  answer.set_status(status);
  answer.set_reason_code(reason);
  const media::VideoColorContract& colour = media::VideoColorContract::standard();
  answer.set_color_primaries(colour.primaries);
  answer.set_transfer_function(colour.transferFunction);
  answer.set_ycbcr_matrix(colour.yCbCrMatrix);
  answer.set_video_range(colour.range);
  answer.set_display_sizing_status(displaySizingStatus);
  return answer;
}

wire::VeskWire_AppliedVideoProfile WebRTCHostSession::makeAppliedVideoProfile(
    const wire::VeskWire_VideoProfileIntent& request, const std::string& reason) {
  // The stock plan: balanced for a 1920 x 1080 source with no viewport and no limits.
  return makeAppliedVideoProfile(request, media::VideoStreamPlanner::plan(media::VideoStreamProfile::balanced, 1920, 1080),
                                 "rejected", reason, "");
}

runtime::Task<bool> WebRTCHostSession::stoppingOrCancelled() {
  const std::stop_token token = co_await runtime::currentStopToken();
  co_return isStopping_ || token.stop_requested();
}

runtime::Task<wire::VeskWire_AppliedVideoProfile> WebRTCHostSession::applyVideoProfileIntent(
    wire::VeskWire_VideoProfileIntent request, std::optional<media::VideoViewport> viewport,
    std::optional<media::VideoReceiverLimits> limits) {
  thread_.check();
  const std::optional<media::VideoStreamProfile> profile = streamProfile(request.profile());
  if (!profile) co_return makeAppliedVideoProfile(request, "unsupported_profile");
  if (!activeDisplay_ || !activeSourcePixelSize_ || !capture_ || !videoSender_ || !connection_) {
    co_return makeAppliedVideoProfile(request, "media_not_ready");
  }
  const bool stopping = co_await stoppingOrCancelled();
  if (stopping) co_return makeAppliedVideoProfile(request, "session_stopping");

  lastRequestedViewport_ = viewport;
  lastRequestedLimits_ = limits;
  runtime::Task<void> draining = drainPendingQualityReconfiguration();
  co_await draining;
  videoProfileTransitionInProgress_ = true;
  runtime::Task<void> deactivating = deactivateRetinaFlowMedia();
  co_await deactivating;
  // RetinaFlow is engaged again only with a plan that was applied (see the end of the
  // transition); any other answer leaves it reset.
  wire::VeskWire_AppliedVideoProfile answer =
      co_await runVideoProfileTransition(std::move(request), *profile, std::move(viewport), std::move(limits));
  videoProfileTransitionInProgress_ = false;
  scheduleRuntimeConfigurationApplication();
  scheduleRetinaFlowAuthorityApplication();
  // A display change seen while the request ran is followed now, from the display as it is.
  if (std::exchange(displayFollowDeferred_, false)) followDisplayChange(displayChangeFailure_);
  co_return answer;
}

runtime::Task<wire::VeskWire_AppliedVideoProfile> WebRTCHostSession::runVideoProfileTransition(
    wire::VeskWire_VideoProfileIntent request, media::VideoStreamProfile profile,
    std::optional<media::VideoViewport> viewport, std::optional<media::VideoReceiverLimits> limits) {
  const bool stopping = co_await stoppingOrCancelled();
  if (stopping || !activeDisplay_) co_return makeAppliedVideoProfile(request, "session_stopping");

  const std::uint32_t displayID = activeDisplay_->displayID;
  runtime::Task<std::optional<std::uint32_t>> readingBefore = displaySizing_->currentModeID(displayID);
  const std::optional<std::uint32_t> modeBefore = co_await readingBefore;
  runtime::Task<DisplaySizingStatus> sizingDisplay =
      displaySizing_->apply(displayID, request.match_display(), request.display_width_points(),
                            request.display_height_points(), request.prefer_display_aspect_ratio());
  DisplaySizingStatus sizing = co_await sizingDisplay;
  runtime::Task<std::optional<std::uint32_t>> readingAfter = displaySizing_->currentModeID(displayID);
  const bool displayChanged = co_await readingAfter != modeBefore;
  // The display was being read: a stop meanwhile is answered as at the next check.
  if (!activeDisplay_ || !capture_) co_return makeAppliedVideoProfile(request, "session_stopping");

  const std::optional<SessionDisplay> displayBefore = activeDisplay_;

  std::optional<media::VideoPixelSize> plannedSource;
  const auto makePlan = [&](media::VideoPixelSize source) {
    plannedSource = source;
    return stabilisedVideoStreamPlan(media::VideoStreamPlanner::plan(profile, source.width, source.height, viewport, limits),
                                     capture_->currentPlan());
  };
  const auto fallback = [&]() {
    // The plan the capture keeps; without one, what balanced would be for this request's source.
    std::optional<media::VideoStreamPlan> kept = capture_ ? capture_->currentPlan() : std::nullopt;
    if (!kept) {
      const media::VideoPixelSize source = plannedSource.value_or(activeSourcePixelSize_.value_or(media::VideoPixelSize{1920, 1080}));
      kept = media::VideoStreamPlanner::plan(media::VideoStreamProfile::balanced, source.width, source.height, viewport,
                                             limits);
    }
    return makeAppliedVideoProfile(request, *kept, "fallback", "capture_reconfiguration_failed",
                                   std::string(rawValue(failedSizing(sizing))));
  };

  media::VideoStreamPlan plan;
  bool profileUnchanged = false;
  if (!displayChanged) {
    plan = makePlan(*activeSourcePixelSize_);
    const std::optional<media::VideoStreamPlan> current = capture_->currentPlan();
    profileUnchanged = current && current->profile == plan.profile;
    if (!current || *current != plan) {
      runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updating = capture_->updateConfiguration(plan);
      const runtime::Result<void, ScreenCaptureFailure> updated = co_await updating;
      if (!updated) co_return fallback();
    }
  } else {
    runtime::Task<std::optional<SessionDisplay>> refreshing = displays_->refresh(displayID);
    const std::optional<SessionDisplay> refreshed = co_await refreshing;
    if (!refreshed) {
      sizing = co_await undoDisplaySizing(displayID, displayBefore, "display_sizing_refresh_failed");
      wire::VeskWire_AppliedVideoProfile answer = makeAppliedVideoProfile(request, "display_refresh_failed");
      answer.set_display_sizing_status(std::string(rawValue(failedSizing(sizing))));
      co_return answer;
    }
    takeUpDisplay(*refreshed, PointerMapping::now);
    plan = makePlan(*activeSourcePixelSize_);
    const std::optional<media::VideoStreamPlan> current = capture_->currentPlan();
    profileUnchanged = current && current->profile == plan.profile;
    runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updating = capture_->updateContentFilter(*refreshed, plan);
    const runtime::Result<void, ScreenCaptureFailure> updated = co_await updating;
    if (!updated) {
      sizing = co_await undoDisplaySizing(displayID, displayBefore, "display_sizing_capture_failed");
      co_return fallback();
    }
  }

  const bool stoppedMeanwhile = co_await stoppingOrCancelled();
  if (stoppedMeanwhile || !videoSender_ || !connection_) {
    co_return makeAppliedVideoProfile(request, "session_stopping");
  }
  applyPlanToVideoSender(plan, profileUnchanged);
  applyRetinaFlowMediaMode(plan);
  // The stream's settings changed: rates and averages start again from the next sample instead
  // of mixing the two settings in one interval.
  resetStatisticsIntervals();
  co_return makeAppliedVideoProfile(request, plan, "applied", "", std::string(rawValue(sizing)));
}

// The display sizing is given back, the pointer mapped onto the display as it is again, and the
// capture left to media recovery: after a mode change it cannot follow, the capture may show a
// display that no longer has that size. The session's display and source size are read again
// from the display as the restore left it; the size noted before the request is what remains
// when the display cannot be read.
void WebRTCHostSession::takeUpDisplay(const SessionDisplay& display, PointerMapping pointer) {
  activeDisplay_ = display;
  activeSourcePixelSize_ = sourcePixelSize(display);
  if (pointer == PointerMapping::now && display.hasPointerFrame()) receiver_->updateDisplay(display.pointerFrame);
}

runtime::Task<DisplaySizingStatus> WebRTCHostSession::undoDisplaySizing(std::uint32_t displayID,
                                                                        std::optional<SessionDisplay> displayBefore,
                                                                        std::string recoveryReason) {
  const std::uint64_t generation = operationGeneration_;
  runtime::Task<DisplaySizingStatus> restoring = displaySizing_->restore();
  const DisplaySizingStatus restored = co_await restoring;
  if (const std::optional<media::DisplayGeometry> bounds = displays_->bounds(displayID);
      bounds && bounds->width > 0 && bounds->height > 0) {
    receiver_->updateDisplay(*bounds);
  }
  runtime::Task<std::optional<SessionDisplay>> reading = displays_->refresh(displayID);
  const std::optional<SessionDisplay> current = co_await reading;
  // A stop under way clears the session's display itself; nothing here may bring it back.
  if (isStopping_ || generation != operationGeneration_) co_return restored;
  if (current) {
    // The display as the restore left it, read now.
    takeUpDisplay(*current, PointerMapping::now);
  } else if (displayBefore) {
    takeUpDisplay(*displayBefore, PointerMapping::later);
  } else if (activeDisplay_) {
    activeSourcePixelSize_ = sourcePixelSize(*activeDisplay_);
  }
  requestMediaRecovery(std::move(recoveryReason), std::nullopt, 0);
  co_return restored;
}

}  // namespace vesk::host
