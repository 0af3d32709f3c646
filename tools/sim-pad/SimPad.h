#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/cloud/QtWebSocketSession.h"
#include "Vesk_Desktop_Host/cloud/SignalingSocket.h"
#include "Vesk_Desktop_Host/session/P256SessionSigner.h"
#include "core/pad/input/ControlSequenceAllocator.h"
#include "core/pad/input/InputLatencyWindow.h"
#include "core/pad/input/InputLedger.h"
#include "core/pad/media/PadDetailPlane.h"
#include "platform/compression/PortableLZFSE.h"
#include "core/pad/media/VideoLivenessWatchdog.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Task.h"
#include "core/runtime/Uuid.h"
#include "core/session/signaling/P256PublicJWK.h"
#include "platform/crypto/OpenSslSignalingCrypto.h"
#include "platform/http/HttpRequest.h"
#include "platform/webrtc/ReceivedFrameTiming.h"
#include "platform/webrtc/DataChannel.h"
#include "platform/webrtc/PeerConnection.h"
#include "platform/webrtc/PeerConnectionFactory.h"
#include "platform/webrtc/PeerConnectionObserver.h"
#include "wire/VeskWire_Envelope.h"

namespace vesk::simpad {

// What a simulated tablet needs for one session.
struct SimPadOptions {
  // The main thread's executor (a Qt event loop: the signaling socket is a QWebSocket). Must
  // outlive the tablet.
  runtime::Executor* executor = nullptr;
  std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory;
  runtime::Uuid sessionID;
  // The WebSocket request for "/v1/sessions/<id>/ws" with the tablet's bearer token: never logged.
  platform::http::HttpRequest signalingRequest;
  // The host's published key: an offer that does not verify with it is refused.
  session::P256PublicJWK hostPublicKey;
  std::vector<platform::webrtc::IceServer> iceServers;
  // Gathers relay candidates only, as a tablet behind a strict network does.
  bool relayOnly = false;
  // Copies the pixels of every decoded frame (costs a copy per frame); off counts frames only.
  bool withPixels = false;
  // Plays a tablet that signs its answer slowly: the answer is sent only after the first local
  // candidate (or after 2 s without one), so candidates reach the host before the answer. The
  // tablet reads signaling on meanwhile, as with `answerHold`.
  bool candidatesBeforeAnswer = false;
  // Plays a tablet whose signing is slow: the signed answer goes out this long after the answer
  // was set locally. Meanwhile the tablet goes on reading signaling and adds the host's
  // candidates as they come, as a tablet that signs off its signaling thread does. 0: at once.
  std::chrono::milliseconds answerHold{0};
  // Marks the end of the tablet's candidates as some peers do: an "ice" message with an empty
  // candidate once gathering completes.
  bool endOfCandidates = false;
  // The tablet's own capabilities, sent once "control-reliable" opens.
  wire::VeskWire_Capabilities capabilities = defaultCapabilities();
  // Asks for the host's system audio right after the capabilities.
  bool wantsSystemAudio = false;
  // Plays Opus in stereo: stereo=1 on the Opus format line of the answer it sets for itself,
  // which is what sets up its decoder.
  bool playsStereoAudio = false;
  // Also says so in the answer it sends; off sends the stack's stock Opus parameters (stereo=1
  // or not on its own side).
  bool answersStereoAudio = false;
  // Offers the detail plane as a tablet that draws it does: adds `detailPlane` to the
  // capabilities, answers the host's plane announcements and admits its tiles.
  bool detailPlane = false;

  static wire::VeskWire_Capabilities defaultCapabilities();
};

// One control envelope the tablet received, with the channel it came on.
struct SimPadReply {
  std::string channel;  // "control-fast" or "control-reliable"
  wire::VeskWire_Envelope envelope;
  runtime::Micros receivedAtMicros = 0;  // on the executor's clock
};

// A tablet peer on our WebRTC layer, for tests and the `sim-pad` program. It runs the tablet's
// own rules where it does the same job: sequence numbers come from the control sequence
// allocator, every key and button it presses goes into the input ledger (and is released when it
// stops), input receipts feed the latency window, and the video liveness watchdog watches its
// decoded frames while connected.
// It connects its
// signaling socket as the tablet, announces its P-256 key in "signaling_ready", answers only an
// offer signed with the host's published key, signs its answer, trades ICE candidates, receives
// and decodes the host's video, and speaks over the host's two control channels (it opens none
// itself): it sends its capabilities once "control-reliable" opens, sends whatever envelopes it
// is asked to, and records every envelope it receives.
//
// Main thread only. Made with `make`, held by a shared_ptr (the stack's events hold it weakly).
class SimPad final : public platform::webrtc::PeerConnectionObserver,
                     public platform::webrtc::RemoteVideoObserver,
                     public platform::webrtc::ReceivedFrameTimingObserver,
                     public platform::webrtc::DataChannelObserver,
                     public std::enable_shared_from_this<SimPad> {
 public:
  static runtime::Result<std::shared_ptr<SimPad>, std::string> make(SimPadOptions options);
  ~SimPad() override;
  SimPad(const SimPad&) = delete;
  SimPad& operator=(const SimPad&) = delete;

  // Creates the peer connection, opens signaling, announces the tablet's key and starts
  // answering. Once only.
  void start();
  // Called with every decoded frame (main thread), after it is counted; set before `start`.
  std::function<void(const platform::webrtc::ReceivedVideoFrame&)> onDecodedFrame;

  // Sends a release for every key and button the tablet still holds (the input ledger's); answers
  // how many were sent. `stop` does it too.
  std::size_t releaseHeldInputs();

  // Ends the tablet's side: releases what it holds, closes the peer connection and the signaling
  // socket. Harmless twice.
  void stop();

  // Wraps `payload` in the tablet's next envelope and sends it on "control-reliable" (or
  // "control-fast"); false when that channel is not open or refused the message.
  bool send(wire::VeskWire_Envelope::OneOf_Payload payload, bool reliable = true);
  // Announces the tablet's viewport (points and scale) with the next viewport epoch, which every
  // envelope carries from then on, as the host takes pointer input of the current epoch only.
  // Answers the epoch, or 0 when the message could not be sent.
  std::uint64_t sendViewport(std::uint32_t widthPoints, std::uint32_t heightPoints, double scale);

  // Media bytes received so far (the "inbound-rtp" streams of one statistics report), to
  // `completion` on the main thread; none without a peer connection or when the report has none.
  void requestBytesReceived(std::function<void(std::optional<std::uint64_t>)> completion);
  // Audio RTP packets received so far, as `requestBytesReceived` reports bytes.
  void requestAudioPacketsReceived(std::function<void(std::optional<std::uint64_t>)> completion);

  // --- Inspection ---
  platform::webrtc::PeerConnectionState connectionState() const { return connectionState_; }
  bool offerVerified() const { return offerVerified_; }
  bool answerSent() const { return answerSent_; }
  // Offers refused because their signature or hash did not verify.
  int refusedOffers() const { return refusedOffers_; }
  int decodedFrames() const { return decodedFrames_; }
  const std::optional<platform::webrtc::ReceivedVideoFrame>& lastFrame() const { return lastFrame_; }
  // The timing of the frame `onDecodedFrame` is being called with (see ReceivedFrameTiming.h);
  // none outside that call or when the stack gave none.
  const std::optional<platform::webrtc::ReceivedFrameTiming>& frameTiming() const { return frameTiming_; }
  bool channelOpen(const std::string& label) const;
  // The sequence number of the last envelope sent, and when it was sent (executor's clock).
  std::uint64_t lastSequence() const { return lastSequence_; }
  runtime::Micros lastSentAtMicros() const { return lastSentAtMicros_; }
  bool capabilitiesSent() const { return capabilitiesSent_; }
  // Candidates sent before the answer of the current offer; end-of-candidates marks sent.
  int candidatesSentBeforeAnswer() const { return candidatesSentBeforeAnswer_; }
  int endOfCandidatesSent() const { return endOfCandidatesSent_; }
  // Signed answers sent, one per verified offer (ICE restarts included).
  int answersSent() const { return answersSent_; }
  // The host's candidates that arrived while an answer was being made or held back (after its
  // offer verified, before the answer went out), over all offers.
  int remoteCandidatesBeforeAnswer() const { return remoteCandidatesBeforeAnswer_; }
  // When the last answer went out and when the connection first came up (executor's clock; 0
  // when not yet).
  runtime::Micros answerSentAtMicros() const { return answerSentAtMicros_; }
  runtime::Micros connectedAtMicros() const { return connectedAtMicros_; }
  const std::vector<SimPadReply>& replies() const { return replies_; }
  // The first reply of `payloadCase`, if any arrived.
  std::optional<SimPadReply> firstReply(wire::Envelope::PayloadCase payloadCase) const;
  bool signalingEnded() const { return signalingEnded_; }
  // Round trips of the inputs whose receipts came back; none before the first receipt.
  std::optional<input::InputLatencySnapshot> inputLatency() const { return latency_.snapshot(); }
  // The receipts that came since the last `markReceipts`, and the longest round trip among them.
  void markReceipts() {
    receiptsSinceMark_ = 0;
    longestRoundTripSinceMark_ = 0;
  }
  int receiptsSinceMark() const { return receiptsSinceMark_; }
  runtime::Micros longestRoundTripSinceMark() const { return longestRoundTripSinceMark_; }
  // Keys and buttons still held, and the releases sent for held ones at the end.
  input::InputLedger::Snapshot heldInputs() const { return ledger_.snapshot(); }
  std::size_t releasesSentAtStop() const { return releasesSentAtStop_; }
  // Recoveries the liveness watchdog asked for (video stalled while connected), and the last one.
  int livenessRecoveries() const { return livenessRecoveries_; }
  std::optional<media::VideoLivenessWatchdog::RecoveryAction> lastLivenessRecovery() const {
    return lastLivenessRecovery_;
  }
  bool stopped() const { return stopped_; }
  std::uint64_t viewportEpoch() const { return viewportEpoch_; }
  // The tablet's end of the detail plane; none until the host's capabilities arrived (or without
  // `detailPlane`).
  const media::PadDetailPlane* detailPlane() const { return detailPlane_ ? &*detailPlane_ : nullptr; }
  // When the first detail generation became sharp (executor's clock; 0 when none did).
  runtime::Micros firstDetailGenerationAtMicros() const { return firstDetailGenerationAtMicros_; }
  // What went wrong last, for reports ("" when nothing did). Never message content.
  const std::string& lastError() const { return lastError_; }

  // --- Stack events (main thread) ---
  void onConnectionChange(platform::webrtc::PeerConnectionID id, platform::webrtc::PeerConnectionState state) override;
  void onIceCandidate(platform::webrtc::PeerConnectionID id, const platform::webrtc::IceCandidate& candidate) override;
  void onIceGatheringChange(platform::webrtc::PeerConnectionID id, platform::webrtc::IceGatheringState state) override;
  void onDataChannel(platform::webrtc::PeerConnectionID id,
                     std::shared_ptr<platform::webrtc::DataChannel> channel) override;
  void onFrame(platform::webrtc::PeerConnectionID id, const platform::webrtc::ReceivedVideoFrame& frame) override;
  void onFrameTiming(platform::webrtc::PeerConnectionID id, const platform::webrtc::ReceivedFrameTiming& timing) override;
  void onStateChange(platform::webrtc::DataChannelID channel, platform::webrtc::DataChannelState state) override;
  void onMessage(platform::webrtc::DataChannelID channel,
                 const platform::webrtc::DataChannelMessage& message) override;

 private:
  SimPad(SimPadOptions options, std::unique_ptr<host::P256SessionSigner> key);

  runtime::Task<void> runSignaling();
  // Verifies and answers one offer; false ends the signaling loop. An answer that is held back
  // goes out from `answerTask_`, and the loop reads on.
  runtime::Task<bool> answer(session::SignedSessionDescription offer);
  runtime::Task<void> holdAndSendAnswer(std::string stockAnswer);
  // Signs and sends the answer set locally; false (with `lastError_`) when it could not.
  runtime::Task<bool> sendAnswer(std::string stockAnswer);
  runtime::Task<void> addRemoteCandidate(host::SignalingICECandidate candidate);
  runtime::Task<void> sendCandidate(host::SignalingICECandidate candidate);
  void sendCapabilitiesOnce();
  void handleDetailPlaneMessage(const wire::VeskWire_Envelope& envelope, runtime::Micros receivedAt);
  void receiveDetailTile(const platform::webrtc::DataChannelMessage& message, runtime::Micros receivedAt);
  // Keeps the ledger in step with a key or button about to be sent.
  void noteHeldInput(const wire::VeskWire_Envelope::OneOf_Payload& payload);
  void noteReceipt(const wire::VeskWire_Envelope& envelope, runtime::Micros receivedAt);
  runtime::Task<void> watchLiveness();
  std::shared_ptr<platform::webrtc::DataChannel> channel(const std::string& label) const;
  void spawn(runtime::Task<void> task);

  SimPadOptions options_;
  std::unique_ptr<host::P256SessionSigner> key_;
  platform::crypto::OpenSslSignalingCrypto crypto_;
  host::QtWebSocketSession sockets_;
  host::SignalingSocket signaling_{sockets_};
  std::shared_ptr<platform::webrtc::PeerConnection> connection_;
  std::vector<std::shared_ptr<platform::webrtc::DataChannel>> channels_;
  int candidatesSentBeforeAnswer_ = 0;
  int endOfCandidatesSent_ = 0;
  int answersSent_ = 0;
  // Local candidates sent since the current answer was set locally.
  int candidatesSinceAnswerSet_ = 0;
  bool answerPending_ = false;
  runtime::Task<void> signalingTask_;
  runtime::Task<void> answerTask_;
  int remoteCandidatesBeforeAnswer_ = 0;
  runtime::Micros answerSentAtMicros_ = 0;
  runtime::Micros connectedAtMicros_ = 0;
  std::vector<runtime::Task<void>> tasks_;
  runtime::Logger logger_{"SimPad"};

  platform::webrtc::PeerConnectionState connectionState_ = platform::webrtc::PeerConnectionState::new_;
  bool started_ = false;
  bool stopped_ = false;
  bool offerVerified_ = false;
  bool answerSent_ = false;
  int refusedOffers_ = 0;
  int decodedFrames_ = 0;
  std::optional<platform::webrtc::ReceivedVideoFrame> lastFrame_;
  std::optional<platform::webrtc::ReceivedFrameTiming> frameTiming_;
  bool capabilitiesSent_ = false;
  input::ControlSequenceAllocator sequences_;
  std::uint64_t lastSequence_ = 0;
  runtime::Micros lastSentAtMicros_ = 0;
  // Send times of inputs waiting for their receipts, by sequence number (bounded).
  std::map<std::uint64_t, runtime::Micros> awaitingReceipt_;
  input::InputLatencyWindow latency_{256};
  int receiptsSinceMark_ = 0;
  runtime::Micros longestRoundTripSinceMark_ = 0;
  input::InputLedger ledger_;
  std::size_t releasesSentAtStop_ = 0;
  media::VideoLivenessWatchdog watchdog_{media::VideoLivenessWatchdog::Configuration(4, 2'000'000, 5'000'000)};
  int livenessRecoveries_ = 0;
  std::optional<media::VideoLivenessWatchdog::RecoveryAction> lastLivenessRecovery_;
  std::vector<SimPadReply> replies_;
  std::uint64_t viewportEpoch_ = 0;
  // Decodes the detail tiles; before the plane, which borrows it.
  platform::compression::PortableLZFSE detailDecoder_;
  std::optional<media::PadDetailPlane> detailPlane_;
  runtime::Micros firstDetailGenerationAtMicros_ = 0;
  bool signalingEnded_ = false;
  std::string lastError_;
};

}  // namespace vesk::simpad
