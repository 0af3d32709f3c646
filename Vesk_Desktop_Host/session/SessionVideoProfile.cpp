#include "Vesk_Desktop_Host/session/SessionVideoProfile.h"

#include <algorithm>
#include <limits>
#include <stop_token>
#include <utility>

#include "Vesk_Desktop_Host/session/SessionMediaRules.h"
#include "platform/capture/CaptureTypes.h"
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

wire::VeskWire_AppliedVideoProfile makeAppliedVideoProfile(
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

wire::VeskWire_AppliedVideoProfile makeAppliedVideoProfile(
    const wire::VeskWire_VideoProfileIntent& request, const std::string& reason) {
  // The stock plan: balanced for a 1920 x 1080 source with no viewport and no limits.
  return makeAppliedVideoProfile(request, media::VideoStreamPlanner::plan(media::VideoStreamProfile::balanced, 1920, 1080),
                                 "rejected", reason, "");
}

SessionVideoProfile::SessionVideoProfile(Host& host, runtime::Executor& executor,
                                         std::shared_ptr<SessionDisplaySizing> displaySizing,
                                         std::shared_ptr<SessionDisplays> displays)
    : host_(host), executor_(executor), displaySizing_(std::move(displaySizing)), displays_(std::move(displays)) {}

SessionVideoProfile::~SessionVideoProfile() {
  // The follow goes first: its frame refers to the members.
  displayFollowTask_.reset();
}

runtime::Task<bool> SessionVideoProfile::stoppingOrCancelled() {
  const std::stop_token token = co_await runtime::currentStopToken();
  co_return host_.sessionStopping() || token.stop_requested();
}

runtime::Task<wire::VeskWire_AppliedVideoProfile> SessionVideoProfile::applyVideoProfileIntent(
    wire::VeskWire_VideoProfileIntent request, std::optional<media::VideoViewport> viewport,
    std::optional<media::VideoReceiverLimits> limits) {
  thread_.check();
  const std::optional<media::VideoStreamProfile> profile = streamProfile(request.profile());
  if (!profile) co_return makeAppliedVideoProfile(request, "unsupported_profile");
  if (!activeDisplay_ || !activeSourcePixelSize_ || !host_.sessionCapture() || !host_.sessionVideoSender() ||
      !host_.sessionConnection()) {
    co_return makeAppliedVideoProfile(request, "media_not_ready");
  }
  const bool stopping = co_await stoppingOrCancelled();
  if (stopping) co_return makeAppliedVideoProfile(request, "session_stopping");

  lastRequestedViewport_ = viewport;
  lastRequestedLimits_ = limits;
  runtime::Task<void> draining = host_.drainPendingReconfiguration();
  co_await draining;
  transitionInProgress_ = true;
  runtime::Task<void> deactivating = host_.deactivateRetinaFlowMedia();
  co_await deactivating;
  // The request changes the stream in a turn of its own, after any change that asked earlier.
  runtime::Task<SessionVideoStream::Turn> taking = host_.videoStream().takeTurn(VideoPlanCause::profileRequest);
  SessionVideoStream::Turn turn = co_await taking;
  // RetinaFlow is engaged again only with a plan that was applied (see the end of the
  // transition); any other answer leaves it reset.
  wire::VeskWire_AppliedVideoProfile answer;
  if (turn) {
    runtime::Task<wire::VeskWire_AppliedVideoProfile> transition =
        runVideoProfileTransition(std::move(request), *profile, std::move(viewport), std::move(limits));
    answer = co_await transition;
  } else {
    answer = makeAppliedVideoProfile(request, "session_stopping");
  }
  turn.release();
  transitionInProgress_ = false;
  host_.resumeQualityReconfiguration();
  // A display change seen while the request ran is followed now, from the display as it is.
  if (std::exchange(displayFollowDeferred_, false)) followDisplayChange(displayChangeFailure_);
  co_return answer;
}

runtime::Task<wire::VeskWire_AppliedVideoProfile> SessionVideoProfile::runVideoProfileTransition(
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
  if (!activeDisplay_ || !host_.sessionCapture()) co_return makeAppliedVideoProfile(request, "session_stopping");

  const std::optional<SessionDisplay> displayBefore = activeDisplay_;

  std::optional<media::VideoPixelSize> plannedSource;
  const auto makePlan = [&](media::VideoPixelSize source) {
    plannedSource = source;
    return stabilisedVideoStreamPlan(media::VideoStreamPlanner::plan(profile, source.width, source.height, viewport, limits),
                                     host_.sessionCapture()->currentPlan());
  };
  const auto fallback = [&]() {
    // The plan the capture keeps; without one, what balanced would be for this request's source.
    CaptureBridge* const capture = host_.sessionCapture();
    std::optional<media::VideoStreamPlan> kept = capture ? capture->currentPlan() : std::nullopt;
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
    const std::optional<media::VideoStreamPlan> current = host_.sessionCapture()->currentPlan();
    profileUnchanged = current && current->profile == plan.profile;
    if (!current || *current != plan) {
      runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updating =
          host_.sessionCapture()->updateConfiguration(plan);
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
    const std::optional<media::VideoStreamPlan> current = host_.sessionCapture()->currentPlan();
    profileUnchanged = current && current->profile == plan.profile;
    runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updating =
        host_.sessionCapture()->updateContentFilter(*refreshed, plan);
    const runtime::Result<void, ScreenCaptureFailure> updated = co_await updating;
    if (!updated) {
      sizing = co_await undoDisplaySizing(displayID, displayBefore, "display_sizing_capture_failed");
      co_return fallback();
    }
  }

  const bool stoppedMeanwhile = co_await stoppingOrCancelled();
  if (stoppedMeanwhile || !host_.sessionVideoSender() || !host_.sessionConnection()) {
    co_return makeAppliedVideoProfile(request, "session_stopping");
  }
  host_.videoStream().writeSender(plan, profileUnchanged ? EstimateStart::kept : EstimateStart::restarted);
  host_.applyRetinaFlowMediaMode(plan);
  // The stream's settings changed: rates and averages start again from the next sample instead
  // of mixing the two settings in one interval.
  host_.resetStatisticsIntervals();
  co_return makeAppliedVideoProfile(request, plan, "applied", "", std::string(rawValue(sizing)));
}

void SessionVideoProfile::takeUpDisplay(const SessionDisplay& display, PointerMapping pointer) {
  activeDisplay_ = display;
  activeSourcePixelSize_ = sourcePixelSize(display);
  if (pointer == PointerMapping::now && display.hasPointerFrame()) host_.mapPointerOnto(display.pointerFrame);
}

void SessionVideoProfile::forgetLastRequest() {
  lastRequestedViewport_.reset();
  lastRequestedLimits_.reset();
}

void SessionVideoProfile::releaseDisplay() {
  activeDisplay_.reset();
  activeSourcePixelSize_.reset();
}

// The display sizing is given back, the pointer mapped onto the display as it is again, and the
// capture left to media recovery: after a mode change it cannot follow, the capture may show a
// display that no longer has that size. The session's display and source size are read again
// from the display as the restore left it; the size noted before the request is what remains
// when the display cannot be read.
runtime::Task<DisplaySizingStatus> SessionVideoProfile::undoDisplaySizing(std::uint32_t displayID,
                                                                          std::optional<SessionDisplay> displayBefore,
                                                                          std::string recoveryReason) {
  const std::uint64_t generation = host_.sessionGeneration();
  runtime::Task<DisplaySizingStatus> restoring = displaySizing_->restore();
  const DisplaySizingStatus restored = co_await restoring;
  if (const std::optional<media::DisplayGeometry> bounds = displays_->bounds(displayID);
      bounds && bounds->width > 0 && bounds->height > 0) {
    host_.mapPointerOnto(*bounds);
  }
  runtime::Task<std::optional<SessionDisplay>> reading = displays_->refresh(displayID);
  const std::optional<SessionDisplay> current = co_await reading;
  // A stop under way clears the session's display itself; nothing here may bring it back.
  if (host_.sessionStopping() || generation != host_.sessionGeneration()) co_return restored;
  if (current) {
    // The display as the restore left it, read now.
    takeUpDisplay(*current, PointerMapping::now);
  } else if (displayBefore) {
    takeUpDisplay(*displayBefore, PointerMapping::later);
  } else if (activeDisplay_) {
    activeSourcePixelSize_ = sourcePixelSize(*activeDisplay_);
  }
  host_.requestMediaRecovery(std::move(recoveryReason), std::nullopt, 0);
  co_return restored;
}

// A display whose mode someone else changed (a settings panel, `xrandr`) is followed as if the
// tablet had asked for it: the display is read again, the pointer maps onto its new frame, the
// stream is planned for its new size with the tablet's last viewport and limits, and the capture
// and the video sender take that plan. Restarting the capture with its old plan instead would
// send frames of the old size with the new desktop scaled into them.
void SessionVideoProfile::followDisplayChange(ScreenCaptureFailure failure) {
  thread_.check();
  if (host_.sessionStopping() || !host_.sessionCapture() || !activeDisplay_) return;
  displayChangeFailure_ = std::move(failure);
  if (transitionInProgress_) {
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

runtime::Task<void> SessionVideoProfile::runDisplayFollow() {
  const std::stop_token token = co_await runtime::currentStopToken();
  const std::uint64_t generation = host_.sessionGeneration();
  CaptureBridge* const bridge = host_.sessionCapture();
  // The stop that ends the session waits for this task before it stops the capture.
  const std::function<bool()> ended = [this, token, generation, bridge] {
    return token.stop_requested() || host_.sessionStopping() || generation != host_.sessionGeneration() ||
           host_.sessionCapture() != bridge || !activeDisplay_;
  };
  do {
    displayFollowAgain_ = false;
    if (ended()) co_return;
    if (transitionInProgress_) {
      displayFollowDeferred_ = true;
      co_return;
    }
    // The display is read only once the change before this one has ended: a capture restart or a
    // RetinaFlow change that read the plan earlier cannot land after this follow.
    runtime::Task<SessionVideoStream::Turn> taking = host_.videoStream().takeTurn(VideoPlanCause::displayFollow);
    SessionVideoStream::Turn turn = co_await taking;
    if (!turn || ended()) co_return;
    runtime::Task<std::optional<runtime::Result<void, ScreenCaptureFailure>>> following = followOnce(bridge, ended);
    const std::optional<runtime::Result<void, ScreenCaptureFailure>> followed = co_await following;
    if (!followed) co_return;
    if (!*followed) {
      // Nothing is left to show, or the capture refused the display: media recovery keeps trying.
      turn.release();
      host_.requestMediaRecovery("screen_capture_stopped", displayChangeFailure_.domain, displayChangeFailure_.code);
      co_return;
    }
  } while (displayFollowAgain_);
}

runtime::Task<std::optional<runtime::Result<void, ScreenCaptureFailure>>> SessionVideoProfile::followOnce(
    CaptureBridge* bridge, std::function<bool()> ended) {
  const std::uint32_t displayID = activeDisplay_->displayID;
  runtime::Task<std::optional<SessionDisplay>> refreshing = displays_->refresh(displayID);
  std::optional<SessionDisplay> refreshed = co_await refreshing;
  if (ended()) co_return std::nullopt;
  // The tablet is shown the display a new session would show: when that is now another one
  // (the shown display's monitor was unplugged or switched off, the primary monitor was
  // switched back on or re-plugged, or another monitor was made primary), the tablet is shown
  // that one, and the pointer and the plan follow it as they follow a resize. Restarting the
  // capture on another display with the old plan and the old frame would scale that display
  // into the old size and post clicks where the old one was.
  runtime::Task<std::optional<SessionDisplay>> choosing = displays_->chooseMain();
  const std::optional<SessionDisplay> main = co_await choosing;
  if (ended()) co_return std::nullopt;
  if (main && main->displayID != displayID) {
    logger_.notice("display_replaced previous=%ld display=%ld", static_cast<std::int64_t>(displayID),
                   static_cast<std::int64_t>(main->displayID));
    refreshed = main;
  }
  if (!refreshed) {
    co_return runtime::Result<void, ScreenCaptureFailure>(runtime::fail(ScreenCaptureFailure{
        platform::capture::kCaptureErrorDomain,
        static_cast<std::int64_t>(platform::capture::CaptureErrorCode::displayUnavailable)}));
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
  runtime::Result<void, ScreenCaptureFailure> updated = co_await updating;
  if (ended()) co_return std::nullopt;
  if (!updated) co_return updated;
  host_.videoStream().writeSender(plan, EstimateStart::kept);
  if (!previous || *previous != plan) {
    host_.applyRetinaFlowMediaMode(plan);
    // Rates and averages start again from the next sample, as after any change of settings.
    host_.resetStatisticsIntervals();
  }
  logger_.notice("display_change_followed width=%ld height=%ld capture_width=%ld capture_height=%ld",
                 activeSourcePixelSize_->width, activeSourcePixelSize_->height, plan.captureSize.width,
                 plan.captureSize.height);
  co_return updated;
}

runtime::Task<runtime::Result<void, ScreenCaptureFailure>> SessionVideoProfile::restartCapture() {
  thread_.check();
  const std::stop_token token = co_await runtime::currentStopToken();
  const auto cancelled = [] {
    return runtime::Result<void, ScreenCaptureFailure>(runtime::fail(ScreenCaptureFailure{
        platform::capture::kCaptureErrorDomain, static_cast<std::int64_t>(platform::capture::CaptureErrorCode::cancelled)}));
  };
  runtime::Task<SessionVideoStream::Turn> taking = host_.videoStream().takeTurn(VideoPlanCause::captureRestart);
  SessionVideoStream::Turn turn = co_await taking;
  const std::uint64_t generation = host_.sessionGeneration();
  CaptureBridge* const bridge = host_.sessionCapture();
  if (!turn || token.stop_requested() || !bridge) co_return cancelled();
  const std::function<bool()> ended = [this, token, generation, bridge] {
    return token.stop_requested() || host_.sessionStopping() || generation != host_.sessionGeneration() ||
           host_.sessionCapture() != bridge || !activeDisplay_;
  };
  if (activeDisplay_) {
    // A stream that failed while its display changed its mode (a grab of an area the screen no
    // longer has) stops without reporting the change, and a follow whose capture refused the
    // display has taken it up without the capture: restarting with the plan the capture has would
    // scale the display's size into another one for good. Such a restart follows the display
    // instead: when the display moved or changed its size, or the capture's size is not the one
    // the display is planned for.
    const SessionDisplay shown = *activeDisplay_;
    runtime::Task<std::optional<SessionDisplay>> reading = displays_->refresh(shown.displayID);
    const std::optional<SessionDisplay> now = co_await reading;
    if (ended()) co_return cancelled();
    const auto plannedSize = [this](const SessionDisplay& display, const media::VideoStreamPlan& current) {
      const media::VideoPixelSize source = sourcePixelSize(display);
      return stabilisedVideoStreamPlan(media::VideoStreamPlanner::plan(current.profile, source.width, source.height,
                                                                       lastRequestedViewport_, lastRequestedLimits_),
                                       current)
          .captureSize;
    };
    const std::optional<media::VideoStreamPlan> current = bridge->currentPlan();
    if (now && (now->pixelWidth != shown.pixelWidth || now->pixelHeight != shown.pixelHeight ||
                now->pointerFrame != shown.pointerFrame ||
                (current && plannedSize(*now, *current) != current->captureSize))) {
      logger_.notice("display_change_observed display=%ld on_restart=true", static_cast<std::int64_t>(shown.displayID));
      runtime::Task<std::optional<runtime::Result<void, ScreenCaptureFailure>>> following = followOnce(bridge, ended);
      const std::optional<runtime::Result<void, ScreenCaptureFailure>> followed = co_await following;
      co_return followed ? *followed : cancelled();
    }
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restarting = bridge->restart();
  co_return co_await restarting;
}

runtime::Task<void> SessionVideoProfile::endDisplayFollow() {
  displayFollowDeferred_ = false;
  displayFollowAgain_ = false;
  if (!displayFollowTask_.valid()) co_return;
  displayFollowTask_.cancel();
  if (displayFollowTask_.started() && !displayFollowTask_.done()) co_await displayFollowTask_.join();
  displayFollowTask_ = {};
}

}  // namespace vesk::host
