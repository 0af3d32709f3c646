/*
 * Plays the tablet's end of one session over WebRTC. start() opens the peer connection and
 * signaling, and runSignaling() then announces the tablet's key and reads events one at a time,
 * answering verified offers and adding the host's candidates. Once the reliable channel opens,
 * capabilities go out, and send() wraps each later payload in a numbered envelope. Incoming
 * messages pass through onMessage(), which feeds the latency figures, the detail plane and the
 * stored replies. stopped_ is the shared gate: stop() sets it, and the callbacks and coroutines
 * check it before they go on.
 */
#include "tools/sim-pad/SimPad.h"

#include <algorithm>
#include <limits>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/runtime/Sleep.h"
#include "core/session/signaling/SessionSignalingError.h"
#include "core/session/signaling/SignalingIntegrity.h"
#include "platform/webrtc/AsyncOperations.h"
#include "wire/EnvelopeConstruction.h"

namespace vesk::simpad {

namespace webrtc = platform::webrtc;
using runtime::Task;

namespace {

// Every capability a current tablet announces.
constexpr std::uint64_t kPadCapabilityBits = 0x3e7bf7ff;

// Adds stereo=1 to the format line of every Opus payload type of `sdp`.
std::string withOpusStereo(std::string sdp) {
  std::size_t at = 0;
  while ((at = sdp.find("a=rtpmap:", at)) != std::string::npos) {
    const std::size_t end = sdp.find('\n', at);
    const std::string line = sdp.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The search resumes at the newline that ends this line. A last line without a newline moves
    // it to the end of the text, so the next find fails and the loop ends.
    at = end == std::string::npos ? sdp.size() : end;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.find("opus/48000/2") == std::string::npos) continue;
    // The payload type is what stands between the nine characters of "a=rtpmap:" and the first
    // space. For "a=rtpmap:111 opus/48000/2" that is "111", so the prefix is "a=fmtp:111 ". Its
    // trailing space keeps type 11 from matching the line of type 111.
    const std::string prefix = "a=fmtp:" + line.substr(9, space - 9) + " ";
    const std::size_t fmtp = sdp.find(prefix);
    // An Opus type without a format line is left as it is; no line is added for it.
    if (fmtp == std::string::npos) continue;
    // The parameter goes in before the carriage return or newline, so "a=fmtp:111 minptime=10"
    // becomes "a=fmtp:111 minptime=10;stereo=1" with its line ending kept.
    const std::size_t lineEnd = sdp.find_first_of("\r\n", fmtp);
    sdp.insert(lineEnd == std::string::npos ? sdp.size() : lineEnd, ";stereo=1");
  }
  return sdp;
}

// The labels decide how a channel is used: send() picks the fast or the reliable one by its flag,
// capabilities wait for the reliable one to open, and messages on the detail one are handed on as
// tiles and not decoded as envelopes.
const char* kFastLabel = "control-fast";
const char* kReliableLabel = "control-reliable";
const char* kDetailLabel = "detail-reliable";

}  // namespace

// When these are the options' capabilities, the bits matter beyond the announcement: send() passes
// them to every envelope it makes, and handleDetailPlaneMessage() intersects them with the host's
// to decide on the detail plane.
wire::VeskWire_Capabilities SimPadOptions::defaultCapabilities() {
  wire::VeskWire_Capabilities c;
  c.set_bits(kPadCapabilityBits);
  c.set_max_width(2732);
  c.set_max_height(2048);
  c.set_max_fps(120);
  c.set_client_kind(wire::CLIENT_KIND_PAD);
  c.set_client_build(10);
  c.set_minimum_peer_build(1);
  return c;
}

// Fails without an executor, a factory or a signing key, so the other methods use these unchecked.
// The result has to be held by a shared_ptr, because start() hands weak_from_this() to the
// connection as its observer.
runtime::Result<std::shared_ptr<SimPad>, std::string> SimPad::make(SimPadOptions options) {
  if (!options.executor || !options.factory) return runtime::fail(std::string("missing executor or factory"));
  std::unique_ptr<host::P256SessionSigner> key = host::P256SessionSigner::generate();
  if (!key) return runtime::fail(std::string("no signing key"));
  return std::shared_ptr<SimPad>(new SimPad(std::move(options), std::move(key)));
}

SimPad::SimPad(SimPadOptions options, std::unique_ptr<host::P256SessionSigner> key)
    : options_(std::move(options)), key_(std::move(key)) {}

// Cancels and closes without the releases that stop() sends, so an owner that wants held keys and
// buttons let go calls stop() first.
SimPad::~SimPad() {
  signalingTask_.cancel();
  answerTask_.cancel();
  for (auto& task : tasks_) task.cancel();
  if (connection_) connection_->close();
  signaling_.close();
}

// Keeps the task alive in tasks_, where stop() and the destructor can cancel it. Finished tasks
// are dropped here first; otherwise the list would grow by one for each candidate sent.
void SimPad::spawn(Task<void> task) {
  std::erase_if(tasks_, [](const Task<void>& t) { return t.done(); });
  task.start(*options_.executor);
  tasks_.push_back(std::move(task));
}

// Works once per object. A failed peer connection leaves started_ set, so a second call does not
// try again; the reason is in lastError_, and signaling is never opened.
void SimPad::start() {
  if (started_) return;
  started_ = true;

  webrtc::PeerConnectionConfiguration configuration;
  configuration.iceServers = options_.iceServers;
  if (options_.relayOnly) configuration.iceTransportPolicy = webrtc::IceTransportPolicy::relay;
  configuration.bundlePolicy = webrtc::BundlePolicy::maxBundle;
  configuration.rtcpMuxPolicy = webrtc::RtcpMuxPolicy::require;
  auto made = options_.factory->createPeerConnection(configuration, weak_from_this());
  if (!made) {
    lastError_ = "peer connection: " + made.error().message;
    logger_.error("sim_pad_peer_connection_failed error=%s", made.error().message);
    return;
  }
  connection_ = std::move(made.value());
  // The video observer is in place before signaling connects, and so before any offer can be
  // applied and bring in video.
  webrtc::RemoteVideoObserverOptions videoOptions;
  videoOptions.withPixels = options_.withPixels;
  connection_->setRemoteVideoObserver(std::weak_ptr<webrtc::RemoteVideoObserver>(weak_from_this()), videoOptions);

  signaling_.connect(options_.signalingRequest);
  signalingTask_ = runSignaling();
  signalingTask_.start(*options_.executor);
  spawn(watchLiveness());
}

// Turns the ledger's held keys and buttons into ordinary "up" events. Returns how many were really
// sent, which is 0 when the channel is not open, and adds that to the running total.
std::size_t SimPad::releaseHeldInputs() {
  std::size_t sentCount = 0;
  for (const input::InputRelease& release : ledger_.releaseAll()) {
    bool sent = false;
    if (release.kind == input::InputRelease::Kind::key) {
      wire::VeskWire_KeyEvent up;
      up.set_hid_usage(release.usage);
      up.set_is_down(false);
      sent = send(up);
    } else {
      wire::VeskWire_PointerButton up;
      up.set_button(input::rawValue(release.button));
      up.set_is_down(false);
      sent = send(up);
    }
    if (sent) ++sentCount;
  }
  releasesSentAtStop_ += sentCount;
  return sentCount;
}

void SimPad::stop() {
  if (stopped_) return;
  // Whatever the tablet still holds is let go first, while the channels may still be open.
  releaseHeldInputs();
  // Set before anything is closed, so callbacks that the closing itself causes return at once. A
  // second stop(), such as one after the host's end has already stopped the tablet, does nothing.
  stopped_ = true;
  logger_.notice("sim_pad_stop frames=%ld", static_cast<std::int64_t>(decodedFrames_));
  signalingTask_.cancel();
  answerTask_.cancel();
  for (auto& task : tasks_) task.cancel();
  for (auto& channel : channels_) channel->setObserver({}, *options_.executor);
  if (connection_) connection_->close();
  // Written by hand because onConnectionChange() ignores events once stopped_ is set, so the
  // closing of the connection would not be recorded.
  connectionState_ = webrtc::PeerConnectionState::closed;
  signaling_.close();
}

Task<void> SimPad::runSignaling() {
  // The tablet's key goes first: the host answers nothing before it knows how to check answers.
  const nlohmann::json ready = {{"type", "signaling_ready"},
                                {"role", "host"},
                                {"peerConnected", true},
                                {"peerPublicKeyJWK", key_->publicKeyJWK().toJSON()}};
  // Sent through the transport as raw JSON, unlike answers and candidates, which go through
  // signaling_.send().
  auto announce = signaling_.transport().send(ready.dump());
  auto announced = co_await std::move(announce);
  if (!announced.ok()) {
    lastError_ = "signaling_ready: " + session::describe(announced.error());
    signalingEnded_ = true;
    co_return;
  }
  for (;;) {
    auto next = signaling_.receive();
    auto received = co_await std::move(next);
    const std::stop_token token = co_await runtime::currentStopToken();
    // The wait for an event can last as long as the session, so a stop during it is checked before
    // the result is looked at. A receive that fails because of stop() is therefore not reported as
    // an error.
    if (token.stop_requested() || stopped_) co_return;
    if (!received.ok()) {
      lastError_ = "signaling: " + received.error().describe();
      logger_.notice("sim_pad_signaling_ended error=%s", received.error().describe());
      signalingEnded_ = true;
      co_return;
    }
    const host::SignalingEvent event = std::move(received.value());
    if (event.kind == host::SignalingEvent::Kind::description) {
      if (event.descriptionValue().type != "offer") continue;
      // A new offer is answered once the answer held for the last one has gone out.
      if (answerTask_.valid() && !answerTask_.done()) co_await answerTask_.join();
      if (stopped_) co_return;
      auto answering = answer(event.descriptionValue());
      const bool goOn = co_await std::move(answering);
      // False means the answer failed or the tablet stopped, and reading ends. A refused offer
      // gives true, so a later valid offer can still be answered.
      if (!goOn) co_return;
    } else if (event.kind == host::SignalingEvent::Kind::ice) {
      // An answer sent at once is awaited above before the next event is read, so this counts only
      // while a held answer is still waiting in answerTask_.
      if (answerPending_) ++remoteCandidatesBeforeAnswer_;
      // Candidates that follow an offer are added after answer() has set the remote description,
      // since the loop does not read on before that.
      auto adding = addRemoteCandidate(event.iceValue());
      co_await std::move(adding);
    } else if (event.kind == host::SignalingEvent::Kind::sessionEnd) {
      signalingEnded_ = true;
      stop();
      co_return;
    }
    // "signaling_ready" from the service and restart requests need nothing of a tablet that
    // answers every offer.
  }
}

// Checks the offer, applies it, creates the local answer and sends it or leaves it to
// holdAndSendAnswer(). Returns whether the signaling loop should read on, not whether an answer
// went out.
Task<bool> SimPad::answer(session::SignedSessionDescription offer) {
  const std::optional<runtime::Uuid> offeredSession = runtime::Uuid::parse(offer.sessionID);
  // The signature is checked only when the offer names this very session. An ID that does not
  // parse, or that belongs to another session, is refused the same way as a bad signature.
  const bool verified =
      offeredSession && *offeredSession == options_.sessionID &&
      session::SignalingIntegrity::verify(crypto_, options_.sessionID, offer.sdp, offer.sdpHash,
                                          offer.dtlsFingerprint, offer.signature, options_.hostPublicKey);
  if (!verified) {
    // An offer that is not the host's own is never applied.
    ++refusedOffers_;
    lastError_ = "offer signature did not verify";
    logger_.error("sim_pad_offer_refused count=%ld", static_cast<std::int64_t>(refusedOffers_));
    co_return true;
  }
  offerVerified_ = true;
  answerPending_ = true;
  // Cleared before the local description is set, because setting it starts gathering and
  // candidates may then come while this coroutine is still waiting.
  candidatesSinceAnswerSet_ = 0;
  const auto giveUp = [this](std::string error) {
    answerPending_ = false;
    lastError_ = std::move(error);
    return false;
  };

  webrtc::SessionDescription remote{webrtc::SdpType::offer, offer.sdp};
  auto setRemote = webrtc::setRemoteDescription(connection_, std::move(remote));
  auto remoteSet = co_await std::move(setRemote);
  if (!remoteSet.ok()) co_return giveUp("set offer: " + remoteSet.error().message);
  auto create = webrtc::createAnswer(connection_);
  auto created = co_await std::move(create);
  if (!created.ok()) co_return giveUp("create answer: " + created.error().message);
  webrtc::SessionDescription local = created.value();
  // The unchanged answer is kept for sending, so the two stereo options stay independent:
  // playsStereoAudio changes only the description applied here, answersStereoAudio only the one
  // the host gets.
  const std::string stockAnswer = local.sdp;
  if (options_.playsStereoAudio) local.sdp = withOpusStereo(local.sdp);
  auto setLocal = webrtc::setLocalDescription(connection_, local);
  auto localSet = co_await std::move(setLocal);
  if (!localSet.ok()) co_return giveUp("set answer: " + localSet.error().message);
  if (stopped_) {
    answerPending_ = false;
    co_return false;
  }

  // With either option the result is true before the answer has gone out. A later failure shows
  // only in lastError_ and the log, and does not end the signaling loop.
  if (options_.candidatesBeforeAnswer || options_.answerHold.count() > 0) {
    // The loop reads on while the answer is held back (the host's candidates go on arriving).
    answerTask_ = holdAndSendAnswer(stockAnswer);
    answerTask_.start(*options_.executor);
    co_return true;
  }
  co_return co_await sendAnswer(stockAnswer);
}

Task<void> SimPad::holdAndSendAnswer(std::string stockAnswer) {
  const std::stop_token token = co_await runtime::currentStopToken();
  // The fixed hold runs first, then the wait for a candidate. Candidates that went out during the
  // hold already count, so the second wait may end at once. It takes at most 200 steps of 10 ms,
  // about two seconds, after which the answer goes out even without a candidate.
  if (options_.answerHold.count() > 0) {
    const runtime::SleepOutcome slept = co_await runtime::sleepFor(*options_.executor, options_.answerHold);
    if (slept == runtime::SleepOutcome::cancelled) {
      co_return;
    }
  }
  if (options_.candidatesBeforeAnswer) {
    // Gathering starts with the local answer; the answer waits until a candidate has gone out.
    for (int waited = 0; waited < 200 && candidatesSinceAnswerSet_ == 0 && !stopped_; ++waited) {
      (void)co_await runtime::sleepFor(*options_.executor, std::chrono::milliseconds(10));
    }
  }
  // Either wait may have ended because the tablet was stopped, and nothing is to be sent then.
  if (token.stop_requested() || stopped_) co_return;
  const bool sent = co_await sendAnswer(std::move(stockAnswer));
  if (!sent) {
    logger_.error("sim_pad_answer_failed error=%s", lastError_);
  }
}

Task<bool> SimPad::sendAnswer(std::string stockAnswer) {
  const auto giveUp = [this](std::string error) {
    answerPending_ = false;
    lastError_ = std::move(error);
    return false;
  };
  // Any stereo change has to come before the fingerprint, hash and signature below. They are
  // computed over the exact text that is sent, and a later edit would make the hash wrong.
  const std::string sentSDP = options_.answersStereoAudio ? withOpusStereo(stockAnswer) : stockAnswer;
  const std::optional<std::string> fingerprint = session::SignalingIntegrity::dtlsFingerprint(sentSDP);
  if (!fingerprint) co_return giveUp("answer has no DTLS fingerprint");
  const std::string hash = session::SignalingIntegrity::sdpHash(crypto_, sentSDP);
  auto signature = key_->signChallenge(options_.sessionID, hash, *fingerprint);
  if (!signature.ok()) co_return giveUp("sign answer: " + signature.error());
  session::SignedSessionDescription signedAnswer{
      "answer", options_.sessionID.uppercaseString(), sentSDP, hash, *fingerprint, signature.value()};
  auto send = signaling_.send(std::move(signedAnswer));
  // These figures are settled before the await. Candidates found while the send is under way no
  // longer count as sent before the answer, and the answer's time is when sending began, not when
  // it finished.
  candidatesSentBeforeAnswer_ += candidatesSinceAnswerSet_;
  answerPending_ = false;
  answerSentAtMicros_ = options_.executor->clock().nowMicros();
  auto sent = co_await std::move(send);
  if (!sent.ok()) co_return giveUp("send answer: " + sent.error().describe());
  answerSent_ = true;
  ++answersSent_;
  logger_.notice("sim_pad_answer_sent");
  co_return true;
}

Task<void> SimPad::addRemoteCandidate(host::SignalingICECandidate candidate) {
  if (!connection_) co_return;
  webrtc::IceCandidate ice{candidate.sdpMid, candidate.sdpMLineIndex, candidate.candidate};
  auto adding = webrtc::add(connection_, std::move(ice));
  auto added = co_await std::move(adding);
  // A refused candidate is only logged. It neither sets lastError_ nor ends the session, as
  // another candidate may still connect.
  if (!added.ok()) logger_.notice("sim_pad_candidate_refused error=%s", added.error().message);
}

Task<void> SimPad::sendCandidate(host::SignalingICECandidate candidate) {
  auto send = signaling_.send(std::move(candidate));
  auto sent = co_await std::move(send);
  if (!sent.ok()) lastError_ = "send candidate: " + sent.error().describe();
}

void SimPad::onConnectionChange(webrtc::PeerConnectionID id, webrtc::PeerConnectionState state) {
  // Events from another connection, or after stop(), are dropped. The other connection callbacks
  // start with the same check.
  if (!connection_ || id != connection_->id() || stopped_) return;
  connectionState_ = state;
  // Zero means not connected yet. Only the first connection sets the time, so a drop and reconnect
  // leaves it unchanged.
  if (state == webrtc::PeerConnectionState::connected && connectedAtMicros_ == 0) {
    connectedAtMicros_ = options_.executor->clock().nowMicros();
  }
  logger_.notice("sim_pad_connection state=%s", std::string(webrtc::peerConnectionStateName(state)));
}

void SimPad::onIceCandidate(webrtc::PeerConnectionID id, const webrtc::IceCandidate& candidate) {
  if (!connection_ || id != connection_->id() || stopped_) return;
  host::SignalingICECandidate frame;
  frame.candidate = candidate.candidate;
  frame.sdpMid = candidate.sdpMid;
  frame.sdpMLineIndex = candidate.sdpMLineIndex;
  // Counted only between accepting an offer and sending its answer; holdAndSendAnswer() polls this
  // number.
  if (answerPending_) ++candidatesSinceAnswerSet_;
  auto task = sendCandidate(std::move(frame));
  spawn(std::move(task));
}

void SimPad::onIceGatheringChange(webrtc::PeerConnectionID id, webrtc::IceGatheringState state) {
  if (!connection_ || id != connection_->id() || stopped_) return;
  if (!options_.endOfCandidates || state != webrtc::IceGatheringState::complete) return;
  host::SignalingICECandidate mark;
  // An empty candidate string is the usual WebRTC mark for the end of candidates. It is sent only
  // when the option asks for it and gathering is complete.
  mark.candidate = "";
  mark.sdpMid = "0";
  mark.sdpMLineIndex = 0;
  ++endOfCandidatesSent_;
  auto task = sendCandidate(std::move(mark));
  spawn(std::move(task));
}

void SimPad::onDataChannel(webrtc::PeerConnectionID id, std::shared_ptr<webrtc::DataChannel> channel) {
  if (!connection_ || id != connection_->id() || stopped_ || !channel) return;
  channel->setObserver(std::weak_ptr<webrtc::DataChannelObserver>(weak_from_this()), *options_.executor);
  // Stored before the capabilities are sent, because send() finds its channel in this list.
  channels_.push_back(channel);
  // A channel can arrive already open, and then no change to open may follow. One that opens later
  // is handled in onStateChange(); sendCapabilitiesOnce() keeps the two paths from sending twice.
  if (channel->label() == kReliableLabel && channel->state() == webrtc::DataChannelState::open) {
    sendCapabilitiesOnce();
  }
}

void SimPad::onFrameTiming(webrtc::PeerConnectionID id, const webrtc::ReceivedFrameTiming& timing) {
  if (!connection_ || id != connection_->id() || stopped_) return;
  frameTiming_ = timing;  // the frame itself follows at once
}

void SimPad::onFrame(webrtc::PeerConnectionID id, const webrtc::ReceivedVideoFrame& frame) {
  if (!connection_ || id != connection_->id() || stopped_) return;
  ++decodedFrames_;
  lastFrame_ = frame;
  watchdog_.recordPresentation(options_.executor->clock().nowMicros());
  if (onDecodedFrame) onDecodedFrame(frame);
  // The timing belongs to this frame only and can be read during onDecodedFrame. Clearing it keeps
  // a later frame that has no timing from showing an old one.
  frameTiming_.reset();
}

void SimPad::onStateChange(webrtc::DataChannelID id, webrtc::DataChannelState state) {
  if (stopped_ || state != webrtc::DataChannelState::open) return;
  for (const auto& channel : channels_) {
    if (channel->channelID() == id && channel->label() == kReliableLabel) sendCapabilitiesOnce();
  }
}

void SimPad::onMessage(webrtc::DataChannelID id, const webrtc::DataChannelMessage& message) {
  if (stopped_) return;
  std::string label;
  for (const auto& channel : channels_) {
    if (channel->channelID() == id) label = channel->label();
  }
  if (label == kDetailLabel) {
    receiveDetailTile(message, options_.executor->clock().nowMicros());
    return;
  }
  auto decoded = wire::VeskWire_Envelope::decode(
      std::string_view(reinterpret_cast<const char*>(message.data.data()), message.data.size()));
  if (!decoded.ok()) {
    logger_.notice("sim_pad_undecodable_message channel=%s bytes=%ld", label,
                   static_cast<std::int64_t>(message.data.size()));
    return;
  }
  // Worked out now because the envelope is moved into replies_ below. Stopping comes last, so the
  // host's end message is itself stored and can be found by firstReply().
  const bool ended = decoded.value().payloadCase() == wire::Envelope::kSessionControl &&
                     decoded.value().sessionControl().kind() == wire::SESSION_CONTROL_KIND_END;
  const runtime::Micros receivedAt = options_.executor->clock().nowMicros();
  noteReceipt(decoded.value(), receivedAt);
  handleDetailPlaneMessage(decoded.value(), receivedAt);
  replies_.push_back(SimPadReply{label, std::move(decoded.value()), receivedAt});
  // The host ended the session or acknowledged the tablet's end: nothing more will flow.
  if (ended) stop();
}

void SimPad::handleDetailPlaneMessage(const wire::VeskWire_Envelope& envelope, runtime::Micros receivedAt) {
  if (!options_.detailPlane) return;
  // Only the first capabilities message decides. The plane object is made even when one side lacks
  // the capability, with false for negotiated; later capabilities messages change nothing.
  if (envelope.payloadCase() == wire::Envelope::kCapabilities && !detailPlane_) {
    // The plane is the session's when both sides announced it.
    const wire::VeskCapabilities both = wire::VeskCapabilities(options_.capabilities.bits())
                                            .intersection(wire::VeskCapabilities(envelope.capabilities().bits()));
    detailPlane_.emplace(both.contains(wire::VeskCapabilities::detailPlane), detailDecoder_);
    // A viewport sent before the host's capabilities came could not be noted at the time, so its
    // epoch is passed on here.
    if (viewportEpoch_ != 0) detailPlane_->noteViewport(viewportEpoch_);
    return;
  }
  if (envelope.payloadCase() != wire::Envelope::kDetailPlaneState || !detailPlane_) return;
  const wire::VeskWire_DetailPlaneState& message = envelope.detailPlaneState();
  media::PadDetailPlaneState state;
  state.active = message.active();
  state.generation = message.generation();
  state.viewportEpoch = envelope.viewportEpoch();
  state.widthPixels = message.width_pixels();
  state.heightPixels = message.height_pixels();
  // The count is unsigned on the wire and signed in the state, so it is capped at the largest
  // signed value before the cast; a larger one would turn negative.
  state.targetPixelCount = static_cast<std::int64_t>(
      std::min<std::uint64_t>(message.target_pixel_count(), std::numeric_limits<std::int64_t>::max()));
  state.targetSerializedBytes = message.target_serialized_bytes();
  for (const auto& tile : message.target_tiles()) {
    state.targetTiles.push_back({tile.x(), tile.y(), tile.width(), tile.height()});
  }
  const auto ack = detailPlane_->noteState(state, static_cast<std::uint64_t>(receivedAt));
  logger_.notice("sim_pad_detail_plane_state active=%{bool,public}d generation=%{public}llu epoch=%{public}llu "
                 "tiles=%{public}d verdict=%{public}s",
                 state.active, static_cast<unsigned long long>(state.generation),
                 static_cast<unsigned long long>(state.viewportEpoch), message.target_tiles_size(),
                 !ack ? "none" : ack->accepted ? "accepted" : "refused");
  // No verdict means no reply. Otherwise the host is told the generation and whether it was
  // accepted, over the reliable channel.
  if (!ack) return;
  wire::VeskWire_DetailPlaneAck reply;
  reply.set_generation(ack->generation);
  reply.set_accepted(ack->accepted);
  (void)send(std::move(reply), true);
}

void SimPad::receiveDetailTile(const webrtc::DataChannelMessage& message, runtime::Micros receivedAt) {
  // Tiles that come before the host's capabilities are dropped, as there is no plane yet to take
  // them.
  if (!detailPlane_) return;
  const auto outcome =
      detailPlane_->receive(kDetailLabel, message.binary, message.data, static_cast<std::uint64_t>(receivedAt));
  if (outcome.undecodable) logger_.error("sim_pad_detail_tile_undecodable=true");
  if (!outcome.generationComplete) return;
  // Zero means no generation has become sharp yet; later ones leave the first time in place.
  if (firstDetailGenerationAtMicros_ == 0) firstDetailGenerationAtMicros_ = receivedAt;
  logger_.notice("sim_pad_detail_generation_sharp tiles=%{public}llu time_to_sharp_us=%{public}llu",
                 static_cast<unsigned long long>(detailPlane_->acceptedTiles()),
                 static_cast<unsigned long long>(detailPlane_->lastTimeToSharpMicros().value_or(0)));
}

// Returns the new epoch, or 0 when the viewport could not be sent. The epoch is raised before
// sending because send() puts viewportEpoch_ into the envelope. On failure it is put back: from 3
// it goes to 4, then returns to 3, and the next try uses 4 again.
std::uint64_t SimPad::sendViewport(std::uint32_t widthPoints, std::uint32_t heightPoints, double scale) {
  const std::uint64_t previous = viewportEpoch_;
  viewportEpoch_ = previous + 1;
  wire::VeskWire_ViewportState viewport;
  viewport.set_epoch(viewportEpoch_);
  viewport.set_width_points(widthPoints);
  viewport.set_height_points(heightPoints);
  viewport.set_scale(scale);
  if (!send(std::move(viewport), true)) {
    viewportEpoch_ = previous;
    return 0;
  }
  if (detailPlane_) detailPlane_->noteViewport(viewportEpoch_);
  return viewportEpoch_;
}

void SimPad::sendCapabilitiesOnce() {
  if (capabilitiesSent_) return;
  // The flag takes the result of the send, so a failed attempt can be repeated at the next
  // opening. The audio preference follows only after capabilities that went out.
  capabilitiesSent_ = send(options_.capabilities, true);
  if (capabilitiesSent_ && options_.wantsSystemAudio) {
    wire::VeskWire_AudioPreference preference;
    preference.set_enabled(true);
    (void)send(std::move(preference), true);
  }
}

std::shared_ptr<webrtc::DataChannel> SimPad::channel(const std::string& label) const {
  // Searched from the newest, so a channel opened again under the same label is used in place of
  // the older one.
  for (auto it = channels_.rbegin(); it != channels_.rend(); ++it) {
    if ((*it)->label() == label) return *it;
  }
  return nullptr;
}

bool SimPad::channelOpen(const std::string& label) const {
  const auto found = channel(label);
  return found && found->state() == webrtc::DataChannelState::open;
}

// Returns false when the channel is missing or not open, or when encoding or sending fails. A
// sequence number taken by a failed attempt is not used again, so the host may see gaps;
// lastSequence_ names only messages that were sent.
bool SimPad::send(wire::VeskWire_Envelope::OneOf_Payload payload, bool reliable) {
  const auto target = channel(reliable ? kReliableLabel : kFastLabel);
  if (!target || target->state() != webrtc::DataChannelState::open) return false;
  const runtime::Micros now = options_.executor->clock().nowMicros();
  // Worked out, like the held input below, while the payload is still here; it is moved into the
  // envelope further down. A scroll event waits for a receipt only when it is a latency probe.
  const bool awaitsReceipt = std::holds_alternative<wire::VeskWire_KeyEvent>(payload) ||
                             std::holds_alternative<wire::VeskWire_PointerButton>(payload) ||
                             std::holds_alternative<wire::VeskWire_PointerMotion>(payload) ||
                             (std::holds_alternative<wire::VeskWire_ScrollEvent>(payload) &&
                              std::get<wire::VeskWire_ScrollEvent>(payload).latency_probe());
  noteHeldInput(payload);
  const std::uint64_t sequence = sequences_.next();
  const wire::VeskWire_Envelope envelope =
      wire::makeEnvelope(options_.sessionID, sequence, now, viewportEpoch_,
                         wire::VeskCapabilities(options_.capabilities.bits()), std::move(payload));
  auto encoded = envelope.encoded();
  if (!encoded.ok()) return false;
  const std::string& bytes = encoded.value();
  if (!target->send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                    true)) {
    return false;
  }
  lastSequence_ = sequence;
  lastSentAtMicros_ = now;
  if (awaitsReceipt) {
    // Receipts that never come must not grow the map without bound.
    if (awaitingReceipt_.size() >= 4096) awaitingReceipt_.erase(awaitingReceipt_.begin());
    awaitingReceipt_[sequence] = now;
  }
  return true;
}

void SimPad::noteHeldInput(const wire::VeskWire_Envelope::OneOf_Payload& payload) {
  if (const auto* key = std::get_if<wire::VeskWire_KeyEvent>(&payload)) {
    if (key->hid_usage() == 0 || key->hid_usage() > 0xffff) return;  // committed text holds nothing
    const auto usage = static_cast<input::HIDUsage>(key->hid_usage());
    key->is_down() ? ledger_.pressKey(usage) : ledger_.releaseKey(usage);
  } else if (const auto* button = std::get_if<wire::VeskWire_PointerButton>(&payload)) {
    // A button number that does not map to a known button is not tracked, so it gets no release at
    // the end.
    if (const auto which = input::pointerButtonFromRaw(button->button())) {
      button->is_down() ? ledger_.pressButton(*which) : ledger_.releaseButton(*which);
    }
  }
}

void SimPad::noteReceipt(const wire::VeskWire_Envelope& envelope, runtime::Micros receivedAt) {
  if (envelope.payloadCase() != wire::Envelope::kInputReceipt) return;
  const auto& receipt = envelope.inputReceipt();
  const auto sent = awaitingReceipt_.find(receipt.input_sequence());
  // Receipts for unknown or already matched sequences are ignored, as are those with a time before
  // the send. An input sent at 1,000 and acknowledged at 9,000 gives a round trip of 8,000
  // microseconds.
  if (sent == awaitingReceipt_.end() || receivedAt < sent->second) return;
  latency_.record(receivedAt - sent->second, receipt.host_processing_micros());
  ++receiptsSinceMark_;
  longestRoundTripSinceMark_ = std::max(longestRoundTripSinceMark_, receivedAt - sent->second);
  awaitingReceipt_.erase(sent);
}

// While connected, video is expected: every quarter second is an activity sample, and a stall the
// watchdog notices is counted (a simulated tablet has no renderer to rebuild or source to restart).
Task<void> SimPad::watchLiveness() {
  const std::stop_token stopToken = co_await runtime::currentStopToken();
  while (!stopToken.stop_requested() && !stopped_) {
    co_await runtime::sleepFor(*options_.executor, std::chrono::milliseconds(250));
    if (stopToken.stop_requested() || stopped_) co_return;
    const bool connected = connectionState_ == webrtc::PeerConnectionState::connected;
    const runtime::Micros now = options_.executor->clock().nowMicros();
    if (!connected) {
      // Time without a connection is neither sampled nor evaluated, so a lost connection is not
      // counted as a video stall.
      watchdog_.clearActivity();
      continue;
    }
    watchdog_.recordActivity(now, static_cast<double>(decodedFrames_));
    if (const auto action = watchdog_.evaluate(now, static_cast<double>(decodedFrames_), false, true, true)) {
      ++livenessRecoveries_;
      lastLivenessRecovery_ = action;
      logger_.notice("sim_pad_video_stalled action=%s frames=%ld",
                     *action == media::VideoLivenessWatchdog::RecoveryAction::rebuildRenderer ? "rebuild_renderer"
                                                                                               : "restart_media_source",
                     static_cast<std::int64_t>(decodedFrames_));
    }
  }
}

void SimPad::requestBytesReceived(std::function<void(std::optional<std::uint64_t>)> completion) {
  if (!connection_ || stopped_) {
    completion(std::nullopt);
    return;
  }
  // The callback holds only the completion and not this object, so it does not depend on the
  // tablet still existing when the statistics arrive.
  connection_->getStats([completion = std::move(completion)](webrtc::StatsReport report) {
    std::optional<std::uint64_t> total;
    for (const auto& object : report.objects) {
      if (object.type != "inbound-rtp") continue;
      // Sums all incoming streams: 1,000 bytes of audio and 5,000 of video give 6,000. With no
      // stream reporting, the total stays empty, which differs from a reported 0.
      if (const auto bytes = object.unsigned64("bytesReceived")) total = total.value_or(0) + *bytes;
    }
    completion(total);
  });
}

void SimPad::requestAudioPacketsReceived(std::function<void(std::optional<std::uint64_t>)> completion) {
  if (!connection_ || stopped_) {
    completion(std::nullopt);
    return;
  }
  connection_->getStats([completion = std::move(completion)](webrtc::StatsReport report) {
    std::optional<std::uint64_t> total;
    for (const auto& object : report.objects) {
      // Unlike the byte count, this takes audio streams only; a stream that does not state its
      // kind is left out.
      if (object.type != "inbound-rtp" || object.string("kind") != "audio") continue;
      if (const auto packets = object.unsigned64("packetsReceived")) total = total.value_or(0) + *packets;
    }
    completion(total);
  });
}

// Gives a copy of the oldest stored reply of that kind, from any channel. Later replies of the
// same kind have to be looked for in replies_ itself.
std::optional<SimPadReply> SimPad::firstReply(wire::Envelope::PayloadCase payloadCase) const {
  for (const auto& reply : replies_) {
    if (reply.envelope.payloadCase() == payloadCase) return reply;
  }
  return std::nullopt;
}

}  // namespace vesk::simpad
