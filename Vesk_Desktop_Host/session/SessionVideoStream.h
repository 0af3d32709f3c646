#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "core/media/live/VideoStreamPlan.h"
#include "core/runtime/Completion.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/RtpSender.h"
#include "platform/webrtc/WebRTCTypes.h"

namespace vesk::host {

// Why the video stream's plan, or what its sender is given for it, changes.
enum class VideoPlanCause {
  start,           // the session's first plan, with its peer connection
  answerLimits,    // the tablet's answer capped the H.264 level
  profileRequest,  // the tablet asked for a video profile
  displayFollow,   // the display changed its size or place by itself
  captureRestart,  // media recovery starts the capture again
  retinaFlow,      // RetinaFlow's active mode changed the rate or the bit rate
  restore,         // RetinaFlow gave back the plan it started from
};
std::string_view rawValue(VideoPlanCause cause);

// Whether a sender write starts the bandwidth estimator again from the plan's starting rate or
// keeps what it has learnt about the path.
enum class EstimateStart { kept, restarted };

// What the video sender and the bandwidth estimator are given for a plan.
struct VideoSenderSettings {
  platform::webrtc::RtpParameters parameters;
  platform::webrtc::BitrateSettings bitrate;
};

// The one rule for the sender's encodings and the estimator's limits: every encoding gets the
// plan's budget (after the negotiated H.264 level), its frame-rate ceiling and its degradation
// preference; the estimator gets its floor, its ceiling and, when it starts again, the starting
// rate. `heldCeilingBps` is the maximum of the plan RetinaFlow lowered the stream from: the
// estimator's ceiling stays there instead of following the lowered plan down.
VideoSenderSettings videoSenderSettings(platform::webrtc::RtpParameters parameters, const media::VideoStreamPlan& plan,
                                        EstimateStart estimate, std::optional<std::int64_t> heldCeilingBps);

// The video stream's one owner: every change of the capture's plan and of the video sender's
// settings, whatever its cause, runs in a turn taken here, one at a time and in the order they
// asked. A change reads the display and the capture's plan only once its turn has come, so that a
// later change always lands after an earlier one and none is overwritten by a plan read before it.
// The sender is written only through `writeSender`, which applies the one rule above and keeps
// the ceiling RetinaFlow holds.
//
// Thread: main thread only. Owned by the session, which outlives every turn; the capture, the
// sender and the connection are the session's, read through `Host`.
class SessionVideoStream {
 public:
  class Host {
   public:
    virtual CaptureBridge* sessionCapture() const = 0;
    virtual platform::webrtc::RtpSender* sessionVideoSender() const = 0;
    virtual const std::shared_ptr<platform::webrtc::PeerConnection>& sessionConnection() const = 0;

   protected:
    ~Host() = default;
  };

  // The right to change the stream, held until destroyed; an empty one (a wait that was
  // cancelled) grants nothing.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }
    void release();

   private:
    friend class SessionVideoStream;
    explicit Turn(SessionVideoStream* owner) : owner_(owner) {}
    SessionVideoStream* owner_ = nullptr;
  };

  explicit SessionVideoStream(Host& host) : host_(host) {}
  SessionVideoStream(const SessionVideoStream&) = delete;
  SessionVideoStream& operator=(const SessionVideoStream&) = delete;

  // Waits until every change that asked earlier has ended, then holds the stream for `cause`.
  // Empty when the waiting task was cancelled first.
  runtime::Task<Turn> takeTurn(VideoPlanCause cause);
  // The cause of the change that holds the stream now; none between changes.
  std::optional<VideoPlanCause> changing() const { return changing_; }
  // The causes of the changes made so far, in their order (tests and diagnostics).
  const std::deque<VideoPlanCause>& history() const { return history_; }

  // Writes `plan` into the session's sender and estimator by the one rule; false (and nothing
  // written) without a sender or a connection.
  bool writeSender(const media::VideoStreamPlan& plan, EstimateStart estimate);
  // The same, into a sender and a connection the session is still assembling.
  void writeSender(platform::webrtc::RtpSender& sender, platform::webrtc::PeerConnection& connection,
                   const media::VideoStreamPlan& plan, EstimateStart estimate);

  // While RetinaFlow's active mode holds the stream below the plan it started from, that plan's
  // maximum; every write keeps the estimator's ceiling there. None when RetinaFlow lets go.
  void holdCeiling(std::optional<std::int64_t> baselineMaximumBps) { heldCeilingBps_ = baselineMaximumBps; }
  std::optional<std::int64_t> heldCeiling() const { return heldCeilingBps_; }

 private:
  static constexpr std::size_t kHistoryLength = 32;
  void releaseTurn();
  // The next ticket may take the stream; tickets given up are passed over.
  void advance();

  Host& host_;
  std::optional<VideoPlanCause> changing_;
  std::deque<VideoPlanCause> history_;
  // Each change draws a ticket and takes the stream when `serving_` reaches it, so that changes
  // take it in the order they asked. Waiters are woken all at once and each checks its ticket.
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> abandoned_;
  std::vector<runtime::Completion<void>> waiting_;
  std::optional<std::int64_t> heldCeilingBps_;
  runtime::ThreadChecker thread_;
};

}  // namespace vesk::host
