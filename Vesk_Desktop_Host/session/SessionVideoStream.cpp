/*
 * Serialises changes to the video stream with a ticket queue, and turns a plan into sender and
 * bandwidth estimator settings. A caller awaits `takeTurn`, makes its change while it holds the
 * returned `Turn`, and the turn's release moves the queue on and wakes the waiters. Both
 * `writeSender` overloads build their settings through `videoSenderSettings`, with the held
 * ceiling as it stands at that moment.
 */
#include "Vesk_Desktop_Host/session/SessionVideoStream.h"

#include <functional>
#include <utility>

#include "Vesk_Desktop_Host/session/SessionMediaRules.h"
#include "core/media/live/VideoEncoderBitrateBudget.h"

namespace vesk::host {

std::string_view rawValue(VideoPlanCause cause) {
  switch (cause) {
    case VideoPlanCause::start:
      return "start";
    case VideoPlanCause::answerLimits:
      return "answer_limits";
    case VideoPlanCause::profileRequest:
      return "profile_request";
    case VideoPlanCause::displayFollow:
      return "display_follow";
    case VideoPlanCause::captureRestart:
      return "capture_restart";
    case VideoPlanCause::retinaFlow:
      return "retina_flow";
    case VideoPlanCause::restore:
      return "restore";
  }
  return "unknown";
}

VideoSenderSettings videoSenderSettings(platform::webrtc::RtpParameters parameters, const media::VideoStreamPlan& plan,
                                        EstimateStart estimate, std::optional<std::int64_t> heldCeilingBps) {
  // Reads the negotiated H.264 levels out of `parameters`, so it must run before they are moved
  // into the result.
  const auto budget =
      media::VideoEncoderBitrateBudget::resolve(plan, negotiatedH264ProfileLevelIDs(parameters), heldCeilingBps);
  applyVideoEncodings(parameters, budget, plan);
  VideoSenderSettings settings{std::move(parameters), {}};
  settings.bitrate.minBitrateBps = clampedBitrate(estimatorMinimumBitrateBps(budget));
  // An encoder that keeps its settings keeps its estimate: restarting it from the starting rate
  // would throw away what the estimator has learnt about the path.
  if (estimate == EstimateStart::restarted) settings.bitrate.startBitrateBps = clampedBitrate(budget.starting);
  settings.bitrate.maxBitrateBps = clampedBitrate(budget.congestionMaximum);
  return settings;
}

SessionVideoStream::Turn::Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

// Gives back a turn already held before taking over the other one. Without the self-check, moving
// a turn onto itself would end it.
SessionVideoStream::Turn& SessionVideoStream::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void SessionVideoStream::Turn::release() {
  // Clears `owner_` before the call, so a second release, or the destructor after an explicit one,
  // does nothing and the queue advances once per turn.
  if (SessionVideoStream* owner = std::exchange(owner_, nullptr)) owner->releaseTurn();
}

runtime::Task<SessionVideoStream::Turn> SessionVideoStream::takeTurn(VideoPlanCause cause) {
  thread_.check();
  const std::uint64_t ticket = nextTicket_++;
  // Being woken does not mean being next: a waiter whose ticket is not yet served registers again.
  // On a fresh stream ticket 0 meets `serving_` 0 and goes through without waiting.
  while (changing_ || serving_ != ticket) {
    std::function<void(runtime::Completion<void>)> starter = [this](runtime::Completion<void> woken) {
      waiting_.push_back(std::move(woken));
    };
    auto awaiter = runtime::awaitCompletion<void>(std::move(starter));
    const bool woken = co_await awaiter;
    if (!woken) {
      // Cancelled while waiting: the ticket is given up, and passed over when its time comes.
      if (!changing_ && serving_ == ticket) {
        // The queue had already reached this ticket, so no holder is left to move it on; without
        // this the later tickets would wait forever.
        advance();
      } else {
        abandoned_.insert(ticket);
      }
      co_return Turn{};
    }
  }
  changing_ = cause;
  history_.push_back(cause);
  if (history_.size() > kHistoryLength) history_.pop_front();
  co_return Turn(this);
}

void SessionVideoStream::releaseTurn() {
  thread_.check();
  changing_.reset();
  advance();
}

void SessionVideoStream::advance() {
  // With tickets 4 and 5 abandoned, a release at 3 steps to 4, erases both and stops at 6.
  ++serving_;
  while (abandoned_.erase(serving_) > 0) ++serving_;
  // Every waiter resumes later on the main thread and checks its own ticket.
  std::vector<runtime::Completion<void>> woken = std::exchange(waiting_, {});
  for (const runtime::Completion<void>& wake : woken) wake();
}

bool SessionVideoStream::writeSender(const media::VideoStreamPlan& plan, EstimateStart estimate) {
  thread_.check();
  platform::webrtc::RtpSender* sender = host_.sessionVideoSender();
  platform::webrtc::PeerConnection* connection = host_.sessionConnection().get();
  if (!sender || !connection) return false;
  writeSender(*sender, *connection, plan, estimate);
  return true;
}

void SessionVideoStream::writeSender(platform::webrtc::RtpSender& sender, platform::webrtc::PeerConnection& connection,
                                     const media::VideoStreamPlan& plan, EstimateStart estimate) {
  // Starts from the sender's current parameters, which carry the negotiated levels the budget
  // depends on.
  VideoSenderSettings settings = videoSenderSettings(sender.parameters(), plan, estimate, heldCeilingBps_);
  (void)sender.setParameters(settings.parameters);
  (void)connection.setBitrate(settings.bitrate);
}

}  // namespace vesk::host
