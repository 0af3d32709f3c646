#include <utility>

#include "Vesk_Desktop_Host/session/SessionMediaRules.h"
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "core/media/live/SystemAudioSDP.h"
#include "core/media/live/VideoEncoderBitrateBudget.h"
#include "core/runtime/Sleep.h"
#include "platform/webrtc/AsyncOperations.h"

namespace vesk::host {

using platform::webrtc::PeerConnection;
using platform::webrtc::SdpType;
using platform::webrtc::SessionDescription;
using Kind = SignalingStepFailure::Kind;

namespace {

SignalingStepFailure stackFailure(const platform::webrtc::WebRTCError& error) {
  return SignalingStepFailure::failed(std::string(platform::webrtc::webRTCErrorTypeName(error.type)) + ": " +
                                      error.message);
}

}  // namespace

runtime::Task<void> WebRTCHostSession::runSignalingLoop() {
  const std::stop_token token = co_await runtime::currentStopToken();
  for (;;) {
    if (token.stop_requested()) co_return;
    SignalingChannel::Outcome<SignalingEvent> event = co_await signaling_->receive();
    if (token.stop_requested() || isStopping_) co_return;
    if (!event) {
      co_await handleSignalingFailure(SignalingStepFailure::from(event.error()));
      co_return;
    }
    SignalingStep<bool> handled = co_await handleSignalingEvent(std::move(event).value());
    if (!handled) {
      co_await handleSignalingFailure(handled.error());
      co_return;
    }
    if (!*handled) co_return;
  }
}

runtime::Task<SignalingStep<bool>> WebRTCHostSession::handleSignalingEvent(SignalingEvent event) {
  if (event.kind == SignalingEvent::Kind::ready) {
    const SignalingReady* ready = &event.readyValue();
    if (peerPublicKeyPinned_ && peerPublicKey_ && *peerPublicKey_ != ready->peerPublicKeyJWK) {
      // The key that verified this session's answer stays: a ready message may not swap in
      // another key, since it arrives over the same channel as the answers it would verify.
      logger_.error("signaling_ready_refused reason=peer_key_changed");
      co_return true;
    }
    peerPublicKey_ = ready->peerPublicKeyJWK;
    if (ready->peerConnected.value_or(true)) {
      SignalingStep<void> sent = co_await sendOffer();
      if (!sent) co_return runtime::fail(sent.error());
    }
    co_return true;
  }
  if (event.kind == SignalingEvent::Kind::description) {
    auto* description = &std::get<session::SignedSessionDescription>(event.payload);
    if (description->type != "answer") co_return true;
    SignalingStep<void> accepted = co_await acceptAnswer(std::move(*description));
    if (!accepted) co_return runtime::fail(accepted.error());
    co_return true;
  }
  if (event.kind == SignalingEvent::Kind::ice) {
    const SignalingICECandidate* ice = &event.iceValue();
    if (!connection_) co_return true;
    // An empty line is the peer's end-of-candidates mark, not a candidate.
    if (ice->candidate.empty()) co_return true;
    platform::webrtc::IceCandidate candidate;
    candidate.candidate = ice->candidate;
    candidate.sdpMid = ice->sdpMid;
    candidate.sdpMLineIndex = ice->sdpMLineIndex;
    // The tablet trickles its candidates as soon as it has set its answer, so they can overtake
    // the answer (which it may still be signing): they wait for the answer they belong to.
    if (awaitingAnswer_ || !connection_->remoteDescription()) {
      holdRemoteCandidate(std::move(candidate));
      co_return true;
    }
    runtime::Result<void, platform::webrtc::WebRTCError> added =
        co_await platform::webrtc::add(connection_, std::move(candidate));
    if (!added) co_return runtime::fail(stackFailure(added.error()));
    co_return true;
  }
  if (event.kind == SignalingEvent::Kind::iceRestart || event.kind == SignalingEvent::Kind::renegotiate) {
    if (connection_) connection_->restartIce();
    SignalingStep<void> sent = co_await sendOffer();
    if (!sent) co_return runtime::fail(sent.error());
    co_return true;
  }
  // session_end
  co_await stop();
  reportClosed();
  co_return false;
}

runtime::Task<SignalingStep<void>> WebRTCHostSession::acceptAnswer(session::SignedSessionDescription answer) {
  const auto invalid = [] { return runtime::fail(SignalingStepFailure::from(SignalingError::invalidMessage)); };
  if (!peerPublicKey_) co_return invalid();
  if (!sessionID_) co_return invalid();
  const std::optional<runtime::Uuid> answered = runtime::Uuid::parse(answer.sessionID);
  if (!answered || *answered != *sessionID_) co_return invalid();
  if (!session::SignalingIntegrity::verify(*crypto_, *sessionID_, answer.sdp, answer.sdpHash, answer.dtlsFingerprint,
                                           answer.signature, *peerPublicKey_)) {
    co_return invalid();
  }
  if (!connection_) co_return invalid();
  peerPublicKeyPinned_ = true;

  std::shared_ptr<PeerConnection> connection = connection_;
  // What the host sends follows the answer's Opus parameters, and a standard answer asks for
  // mono at the default rate. The verified answer is set with the system audio's own send
  // parameters (stereo, 96 kbit/s, in-band FEC, DTX); the signed text itself is left as it came.
  SessionDescription remote{SdpType::answer, media::SystemAudioSDP::enableOpusStereo(answer.sdp)};
  runtime::Result<void, platform::webrtc::WebRTCError> set =
      co_await platform::webrtc::setRemoteDescription(connection, std::move(remote));
  if (!set) co_return runtime::fail(stackFailure(set.error()));
  if (connection_ != connection) co_return SignalingStep<void>();
  awaitingAnswer_ = false;
  applySenderLimitsAfterAnswer(connection);
  co_await addHeldRemoteCandidates(connection);
  co_return SignalingStep<void>();
}

void WebRTCHostSession::holdRemoteCandidate(platform::webrtc::IceCandidate candidate) {
  // A peer gathers a handful of candidates per answer; a flood beyond that is not kept.
  if (heldRemoteCandidates_.size() >= kMaxHeldRemoteCandidates) {
    logger_.error("remote_candidate_dropped reason=too_many_held");
    return;
  }
  heldRemoteCandidates_.push_back(std::move(candidate));
}

runtime::Task<void> WebRTCHostSession::addHeldRemoteCandidates(std::shared_ptr<PeerConnection> connection) {
  std::vector<platform::webrtc::IceCandidate> held = std::exchange(heldRemoteCandidates_, {});
  for (platform::webrtc::IceCandidate& candidate : held) {
    if (isStopping_ || connection_ != connection) co_return;
    // A held candidate may belong to an ICE generation this answer replaced; the stack refuses
    // it, and the candidates of the current generation still count.
    runtime::Result<void, platform::webrtc::WebRTCError> added =
        co_await platform::webrtc::add(connection, std::move(candidate));
    if (!added) {
      logger_.error("remote_candidate_refused error=%{public}s", std::string(platform::webrtc::webRTCErrorTypeName(added.error().type)));
    }
  }
}

void WebRTCHostSession::applySenderLimitsAfterAnswer(const std::shared_ptr<PeerConnection>& answered) {
  if (isStopping_ || connection_ != answered || !videoSender_ || !capture_) return;
  const std::optional<media::VideoStreamPlan> plan = capture_->currentPlan();
  if (!plan) return;
  const std::vector<std::string> ids = negotiatedH264ProfileLevelIDs(videoSender_->parameters());
  if (!media::VideoEncoderBitrateBudget::resolve(*plan, ids).hasNegotiatedCodecLimit) return;

  // Only a level 3.1 answer caps the encoder.
  videoStream_.writeSender(*videoSender_, *answered, *plan, EstimateStart::kept);
}

runtime::Task<SignalingStep<void>> WebRTCHostSession::sendOffer() {
  thread_.check();
  if (!connection_ || !sessionID_ || !identity_) co_return runtime::fail(SignalingStepFailure::from(SignalingError::notConnected));
  std::shared_ptr<PeerConnection> connection = connection_;
  const runtime::Uuid sessionID = *sessionID_;
  std::shared_ptr<SessionSigner> identity = identity_;
  // An offer whose session ended, or whose connection was replaced, while it waited is dropped.
  const auto overtaken = [this, connection] { return isStopping_ || connection_ != connection; };

  runtime::Result<SessionDescription, platform::webrtc::WebRTCError> offer =
      co_await platform::webrtc::createOffer(connection);
  if (!offer) co_return runtime::fail(stackFailure(offer.error()));
  if (overtaken()) co_return runtime::fail(SignalingStepFailure::cancelled());

  // One text is set, hashed, fingerprinted, signed and sent: the rewritten one.
  std::string sdp = media::SystemAudioSDP::enableOpusStereo(offer->sdp);
  // The video is sent only, so its offered level states what the encoder will send.
  if (capture_) {
    if (const std::optional<media::VideoStreamPlan> plan = capture_->currentPlan()) sdp = coverH264SendLevel(sdp, *plan);
  }
  SessionDescription local{offer->type, sdp};
  runtime::Result<void, platform::webrtc::WebRTCError> set =
      co_await platform::webrtc::setLocalDescription(connection, std::move(local));
  if (!set) co_return runtime::fail(stackFailure(set.error()));
  if (overtaken()) co_return runtime::fail(SignalingStepFailure::cancelled());
  // Until its answer comes, the tablet's candidates belong to this offer's ICE generation.
  awaitingAnswer_ = true;

  const std::string sdpHash = session::SignalingIntegrity::sdpHash(*crypto_, sdp);
  const std::optional<std::string> fingerprint = session::SignalingIntegrity::dtlsFingerprint(sdp);
  if (!fingerprint) co_return runtime::fail(SignalingStepFailure::from(SignalingError::missingFingerprint));
  runtime::Result<std::string, std::string> signature = identity->signChallenge(sessionID, sdpHash, *fingerprint);
  if (!signature) co_return runtime::fail(SignalingStepFailure::failed("signing_failed " + signature.error()));

  session::SignedSessionDescription description{"offer", sessionID.uppercaseString(), sdp, sdpHash, *fingerprint,
                                                std::move(signature).value()};
  SignalingChannel::Outcome<void> delivered = co_await signaling_->sendSessionDescription(std::move(description));
  if (!delivered) co_return runtime::fail(SignalingStepFailure::from(delivered.error()));
  co_return SignalingStep<void>();
}

runtime::Task<void> WebRTCHostSession::handleSignalingFailure(SignalingStepFailure failure) {
  const std::stop_token token = co_await runtime::currentStopToken();
  if (token.stop_requested() || isStopping_) co_return;
  if (failure.kind == Kind::terminated) {
    co_await stop();
    reportClosed();
    co_return;
  }
  // The socket was replaced or closed under the call: whoever did it owns what follows.
  if (failure.kind == Kind::cancelled) co_return;
  // A failed wait counts as elapsed.
  (void)co_await runtime::sleepFor(executor_, kSignalingRetryDelay);
  if (token.stop_requested() || isStopping_) co_return;
  requestConnectionRecovery(session::NetworkTransition::retryTimerFired());
}

runtime::Task<void> WebRTCHostSession::sendLocalCandidate(std::shared_ptr<PeerConnection> from,
                                                          SignalingICECandidate candidate) {
  if (isStopping_ || connection_ != from) co_return;
  // A candidate that cannot be sent is dropped; the loop goes on.
  (void)co_await signaling_->sendICECandidate(std::move(candidate));
}

}  // namespace vesk::host
