#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/capture/ScreenCaptureFailure.h"
#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "Vesk_Desktop_Host/session/SessionDisplay.h"
#include "Vesk_Desktop_Host/session/SessionDisplaySizing.h"
#include "Vesk_Desktop_Host/session/SessionDisplays.h"
#include "Vesk_Desktop_Host/session/SessionVideoStream.h"
#include "core/media/live/DisplayGeometry.h"
#include "core/media/live/VideoPixelSize.h"
#include "core/media/live/VideoReceiverLimits.h"
#include "core/media/live/VideoStreamPlan.h"
#include "core/media/live/VideoStreamProfile.h"
#include "core/media/live/VideoViewport.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/RtpSender.h"
#include "wire/WireMessages.h"

namespace vesk::host {

// A "rejected" answer to `request`, with the stock plan's numbers.
wire::VeskWire_AppliedVideoProfile makeAppliedVideoProfile(const wire::VeskWire_VideoProfileIntent& request,
                                                           const std::string& reason);
// An answer to `request` describing `plan`.
wire::VeskWire_AppliedVideoProfile makeAppliedVideoProfile(const wire::VeskWire_VideoProfileIntent& request,
                                                           const media::VideoStreamPlan& plan,
                                                           const std::string& status, const std::string& reason,
                                                           const std::string& displaySizingStatus);

// The display a session shows and the stream planned for it: the tablet's video-profile requests
// (fit the display when asked, plan the stream for the profile, reconfigure the capture and the
// video sender) and the following of a display whose mode or place changed by itself.
//
// One request runs at a time (the control receiver hands them over one by one); while it runs,
// the quality reconfigurations wait and a display change is only noted, then followed from the
// display as the request left it. A display change seen while a follow runs is followed once
// more by the same task.
//
// Thread: main thread only. Owned by the session, which it reaches through `Host`; the follow
// task it starts is its own, and the session's stop ends it with `endDisplayFollow` before the
// capture goes away.
class SessionVideoProfile {
 public:
  // What the video profile needs of the session that owns it. Main thread.
  class Host {
   public:
    // Whether a stop is in flight.
    virtual bool sessionStopping() const = 0;
    // Moves with every start and stop: work begun under another value belongs to another session.
    virtual std::uint64_t sessionGeneration() const = 0;
    // The running capture, video sender and peer connection; null when there is none.
    virtual CaptureBridge* sessionCapture() const = 0;
    virtual platform::webrtc::RtpSender* sessionVideoSender() const = 0;
    virtual const std::shared_ptr<platform::webrtc::PeerConnection>& sessionConnection() const = 0;
    // The stream's owner: every capture and sender change is made in a turn taken there.
    virtual SessionVideoStream& videoStream() = 0;
    // Where the tablet's pointer positions land from now on.
    virtual void mapPointerOnto(const media::DisplayGeometry& frame) = 0;
    // Returns once no quality reconfiguration is pending or being applied.
    virtual runtime::Task<void> drainPendingReconfiguration() = 0;
    // Turns the RetinaFlow media off; returns once an application in progress has ended.
    virtual runtime::Task<void> deactivateRetinaFlowMedia() = 0;
    // Lets the quality reconfigurations that waited for a request go ahead.
    virtual void resumeQualityReconfiguration() = 0;
    // Engages the RetinaFlow media, as the session's features ask, for the plan now applied.
    virtual void applyRetinaFlowMediaMode(const media::VideoStreamPlan& plan) = 0;
    // The stream's settings changed: rates and averages start again from the next sample.
    virtual void resetStatisticsIntervals() = 0;
    // Media recovery, which restarts the capture (dropped while stopping or while one runs).
    virtual void requestMediaRecovery(std::string reason, std::optional<std::string> domain, std::int64_t code) = 0;

   protected:
    ~Host() = default;
  };

  // Whether taking up a display also moves the tablet's pointer onto its frame now: `later` when
  // the receiver is yet to be prepared with it, or when the display is one noted before.
  enum class PointerMapping { now, later };

  // `host` outlives this object; `displaySizing` and `displays` are the session's dependencies.
  SessionVideoProfile(Host& host, runtime::Executor& executor, std::shared_ptr<SessionDisplaySizing> displaySizing,
                      std::shared_ptr<SessionDisplays> displays);
  ~SessionVideoProfile();
  SessionVideoProfile(const SessionVideoProfile&) = delete;
  SessionVideoProfile& operator=(const SessionVideoProfile&) = delete;

  // The tablet's video-profile request. Every failure is an answer ("rejected" or "fallback").
  runtime::Task<wire::VeskWire_AppliedVideoProfile> applyVideoProfileIntent(
      wire::VeskWire_VideoProfileIntent request, std::optional<media::VideoViewport> viewport,
      std::optional<media::VideoReceiverLimits> limits);
  // True from a request's first change until its answer.
  bool transitionInProgress() const { return transitionInProgress_; }

  // The display the session shows and the pixel size of its mode; none outside a session.
  const std::optional<SessionDisplay>& activeDisplay() const { return activeDisplay_; }
  const std::optional<media::VideoPixelSize>& activeSourcePixelSize() const { return activeSourcePixelSize_; }
  // Makes `display` the session's display and its mode's size the source size; with
  // `PointerMapping::now`, a frame with area is where the tablet's pointer positions map to.
  void takeUpDisplay(const SessionDisplay& display, PointerMapping pointer);
  // A new session plans for no viewport and no limits until the tablet asks again.
  void forgetLastRequest();
  // The session shows no display any more.
  void releaseDisplay();

  // The shared display changed its size or place by itself (someone else's mode change).
  void followDisplayChange(ScreenCaptureFailure failure);
  bool displayFollowRunning() const { return displayFollowTask_.valid() && !displayFollowTask_.done(); }
  // Starts the capture again for media recovery, in a turn of its own: on the display as it is
  // now and with a plan made for it when the display changed its size or place since the capture
  // was set up (a stream may stop on such a change without saying so), else as it was.
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restartCapture();
  // Cancels a running follow and waits for its end, so that the capture outlives it.
  runtime::Task<void> endDisplayFollow();

 private:
  runtime::Task<wire::VeskWire_AppliedVideoProfile> runVideoProfileTransition(
      wire::VeskWire_VideoProfileIntent request, media::VideoStreamProfile profile,
      std::optional<media::VideoViewport> viewport, std::optional<media::VideoReceiverLimits> limits);
  // True when the session is stopping or the running task was cancelled.
  runtime::Task<bool> stoppingOrCancelled();
  // Gives back the display sizing after a mode change the capture could not follow, reads the
  // display again and asks for media recovery with `recoveryReason`; the restore's status.
  runtime::Task<DisplaySizingStatus> undoDisplaySizing(std::uint32_t displayID,
                                                       std::optional<SessionDisplay> displayBefore,
                                                       std::string recoveryReason);
  runtime::Task<void> runDisplayFollow();
  // One follow of the shown display, in a turn the caller holds: the display is read again (or
  // the one a new session would show now), taken up, planned for and given to the capture and the
  // sender. None when `ended` said so after a wait; a failure when there is nothing to show or the
  // capture refused the display.
  runtime::Task<std::optional<runtime::Result<void, ScreenCaptureFailure>>> followOnce(CaptureBridge* bridge,
                                                                                       std::function<bool()> ended);

  Host& host_;
  runtime::Executor& executor_;
  runtime::Logger logger_{"RetinaFlow"};
  std::shared_ptr<SessionDisplaySizing> displaySizing_;
  std::shared_ptr<SessionDisplays> displays_;
  bool transitionInProgress_ = false;
  std::optional<SessionDisplay> activeDisplay_;
  std::optional<media::VideoPixelSize> activeSourcePixelSize_;
  // The viewport and receiver limits of the tablet's last video-profile request: a plan made for
  // a display that changed by itself keeps fitting the tablet.
  std::optional<media::VideoViewport> lastRequestedViewport_;
  std::optional<media::VideoReceiverLimits> lastRequestedLimits_;
  // A change reported while the follow runs is followed once more by the same task; one reported
  // during a video-profile request waits for the request's end.
  bool displayFollowAgain_ = false;
  bool displayFollowDeferred_ = false;
  // What the capture reported, for the media recovery that takes over when the display is gone.
  ScreenCaptureFailure displayChangeFailure_;
  runtime::ThreadChecker thread_;
  // The one follow of a display change. Last, so that it goes first: its frame refers to the
  // members above.
  runtime::Task<void> displayFollowTask_;
};

}  // namespace vesk::host
