/*
 * Plays a peer connection from scripted state, with no network behind it. Asynchronous calls are
 * logged, may build an automatic result, and pass it with the completion to the operation queue of
 * their kind, which settles what is answered and when. Synchronous calls with an injectable
 * failure check it before they change anything. Events run the other way: a raise method posts a
 * closure to the executor, and the observer is locked only when that closure runs. One mutex
 * guards descriptions, configuration and the recorded lists, while the state, counter and flags
 * are atomic.
 */
#include "platform/webrtc/fake/FakePeerConnection.h"

namespace vesk::platform::webrtc {
namespace {

// Given to the completion relay as its `abandoned` result by the operations whose completion takes
// a Result. `getStats` completes with a plain report, which cannot carry an error, so it passes an
// empty one instead.
WebRTCError abandonedError() { return WebRTCError{WebRTCErrorType::internalError, "operation abandoned"}; }

}  // namespace

// The executor is kept as a raw pointer and must outlive this object. The observer is held weakly,
// so the connection never keeps it alive.
FakePeerConnection::FakePeerConnection(runtime::Executor& executor, PeerConnectionConfiguration configuration,
                                       std::weak_ptr<PeerConnectionObserver> observer,
                                       std::shared_ptr<FakeCallLog> log)
    : id_(allocatePeerConnectionID()),
      executor_(&executor),
      observer_(std::move(observer)),
      log_(std::move(log)),
      configuration_(std::move(configuration)) {}

FakePeerConnection::~FakePeerConnection() = default;

// Shared path of the observer events. `observer_` and `id_` are const, so they can be read here
// from any thread without the mutex.
template <class F>
void FakePeerConnection::raise(F event) {
  // Captures copies rather than `this`, so an event already posted can still run after the
  // connection is destroyed.
  executor_->post([observer = observer_, id = id_, event = std::move(event)] {
    if (auto target = observer.lock()) event(*target, id);
  });
}

runtime::Result<std::shared_ptr<RtpSender>, WebRTCError> FakePeerConnection::addTrack(
    const std::shared_ptr<MediaTrack>& track, const std::vector<std::string>& streamIDs) {
  // Logged before any check, so failed calls show up too. Only the first stream ID is written:
  // track "cam" with streams "a" and "b" gives "addTrack cam a", and with no streams the entry
  // ends in a space.
  log_->record(std::string("addTrack ") + (track ? track->id() : "<none>") + " " +
               (streamIDs.empty() ? std::string() : streamIDs.front()));
  // The failure is copied, not consumed: once set, each later `addTrack` fails the same way, even
  // one with a null track.
  if (addTrackFailure_) return runtime::fail(*addTrackFailure_);
  if (!track) return runtime::fail(WebRTCError{WebRTCErrorType::invalidParameter, "Track is null."});
  auto sender = std::make_shared<FakeRtpSender>(track->kind(), track->id(), log_);
  // The caller gets only the sender, but the transceiver made around it is what `transceivers()`
  // and `fakeTransceivers()` list.
  auto transceiver =
      std::make_shared<FakeRtpTransceiver>(track->kind(), TransceiverDirection::sendRecv, sender, log_);
  std::lock_guard lock(mutex_);
  transceivers_.push_back(transceiver);
  return std::shared_ptr<RtpSender>(sender);
}

// Like `addTrack`, but the direction comes from `init` and the transceiver itself is returned. No
// other field of `init` is read.
runtime::Result<std::shared_ptr<RtpTransceiver>, WebRTCError> FakePeerConnection::addTransceiver(
    const std::shared_ptr<MediaTrack>& track, const TransceiverInit& init) {
  log_->record(std::string("addTransceiver ") + (track ? track->id() : "<none>"));
  if (addTransceiverFailure_) return runtime::fail(*addTransceiverFailure_);
  if (!track) return runtime::fail(WebRTCError{WebRTCErrorType::invalidParameter, "Track is null."});
  auto sender = std::make_shared<FakeRtpSender>(track->kind(), track->id(), log_);
  auto transceiver = std::make_shared<FakeRtpTransceiver>(track->kind(), init.direction, sender, log_);
  std::lock_guard lock(mutex_);
  transceivers_.push_back(transceiver);
  return std::shared_ptr<RtpTransceiver>(transceiver);
}

std::vector<std::shared_ptr<RtpTransceiver>> FakePeerConnection::transceivers() const {
  std::lock_guard lock(mutex_);
  // Converts each pointer to the interface type. An iterator is no such pointer, so the braces
  // select the range constructor, not a two-element list.
  return {transceivers_.begin(), transceivers_.end()};
}

runtime::Result<std::shared_ptr<DataChannel>, WebRTCError> FakePeerConnection::createDataChannel(
    const std::string& label, const DataChannelInit& init) {
  log_->record("createDataChannel " + label);
  // Failures are keyed by exact label and stay in place, so other labels still open while this one
  // keeps failing.
  if (const auto failure = channelFailures_.find(label); failure != channelFailures_.end()) {
    return runtime::fail(failure->second);
  }
  auto channel = std::make_shared<FakeDataChannel>(label, init, log_);
  std::lock_guard lock(mutex_);
  // Labels are not checked for duplicates; a second channel with the same label is added after the
  // first.
  channels_.push_back(channel);
  return std::shared_ptr<DataChannel>(channel);
}

void FakePeerConnection::createOffer(const OfferAnswerOptions& options, DescriptionCompletion completion) {
  log_->record(options.iceRestart ? "createOffer iceRestart" : "createOffer");
  std::optional<DescriptionResult> automatic;
  if (autoComplete_) {
    // `offerSDP_` is a string that `setOfferSDP` may replace, so it is copied under the lock. The
    // lock ends before `start`, which takes the queue's own mutex.
    std::lock_guard lock(mutex_);
    automatic = DescriptionResult(SessionDescription{SdpType::offer, offerSDP_});
  }
  createOffer_.start(*executor_, std::move(completion), std::move(automatic), runtime::fail(abandonedError()));
}

// The options are ignored, and the automatic answer is the default SDP even after `setOfferSDP`,
// which changes offers alone.
void FakePeerConnection::createAnswer(const OfferAnswerOptions&, DescriptionCompletion completion) {
  log_->record("createAnswer");
  std::optional<DescriptionResult> automatic;
  if (autoComplete_) automatic = DescriptionResult(SessionDescription{SdpType::answer, kDefaultOfferSDP});
  createAnswer_.start(*executor_, std::move(completion), std::move(automatic), runtime::fail(abandonedError()));
}

void FakePeerConnection::setLocalDescription(const SessionDescription& description, VoidCompletion completion) {
  log_->record(std::string("setLocalDescription ") + sdpTypeName(description.type));
  {
    std::lock_guard lock(mutex_);
    // Stored at the call, before the completion and whatever its result, so `localDescription()`
    // shows it even while the operation waits or when a queued failure is delivered.
    localDescription_ = description;
  }
  std::optional<VoidResult> automatic;
  if (autoComplete_) automatic = VoidResult();
  setLocal_.start(*executor_, std::move(completion), std::move(automatic), runtime::fail(abandonedError()));
}

void FakePeerConnection::setRemoteDescription(const SessionDescription& description, VoidCompletion completion) {
  log_->record(std::string("setRemoteDescription ") + sdpTypeName(description.type));
  {
    std::lock_guard lock(mutex_);
    // Also stored at once, which means `addIceCandidate` sees a remote description as soon as this
    // has been called, completed or not.
    remoteDescription_ = description;
  }
  std::optional<VoidResult> automatic;
  if (autoComplete_) automatic = VoidResult();
  setRemote_.start(*executor_, std::move(completion), std::move(automatic), runtime::fail(abandonedError()));
}

void FakePeerConnection::addIceCandidate(const IceCandidate& candidate, VoidCompletion completion) {
  log_->record("addIceCandidate " + std::to_string(candidate.sdpMLineIndex));
  bool hasRemote = false;
  {
    // The candidate is recorded whatever the outcome, so `addedCandidates()` includes those
    // answered with an error.
    std::lock_guard lock(mutex_);
    candidates_.push_back(candidate);
    hasRemote = remoteDescription_.has_value();
  }
  // Auto-completed as on the stack: an empty line is no candidate, and a candidate needs the
  // remote description it belongs to.
  std::optional<VoidResult> automatic;
  // The empty branch leaves `automatic` unset, which makes the operation wait. The order of the
  // next checks matters: an empty candidate without a remote description gets the syntax error,
  // not the state error. A queued result overrides them all.
  if (!autoComplete_) {
  } else if (candidate.candidate.empty()) {
    automatic = runtime::fail(WebRTCError{WebRTCErrorType::syntaxError, "Expect line: candidate:<candidate-str>"});
  } else if (!hasRemote) {
    automatic = runtime::fail(
        WebRTCError{WebRTCErrorType::invalidState, "ICE candidates can't be added without any remote session description."});
  } else {
    automatic = VoidResult();
  }
  addCandidate_.start(*executor_, std::move(completion), std::move(automatic), runtime::fail(abandonedError()));
}

std::optional<SessionDescription> FakePeerConnection::localDescription() const {
  std::lock_guard lock(mutex_);
  return localDescription_;
}

std::optional<SessionDescription> FakePeerConnection::remoteDescription() const {
  std::lock_guard lock(mutex_);
  return remoteDescription_;
}

// Only counts and logs; a test that wants the renegotiation event has to call
// `raiseRenegotiationNeeded` itself.
void FakePeerConnection::restartIce() {
  log_->record("restartIce");
  ++restartIceCount_;
}

PeerConnectionConfiguration FakePeerConnection::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

runtime::Result<void, WebRTCError> FakePeerConnection::setConfiguration(
    const PeerConnectionConfiguration& configuration) {
  log_->record("setConfiguration " + std::to_string(configuration.iceServers.size()));
  // Returns before the assignment, so `configuration()` keeps the previous value after a failure.
  if (configurationFailure_) return runtime::fail(*configurationFailure_);
  std::lock_guard lock(mutex_);
  configuration_ = configuration;
  return {};
}

runtime::Result<void, WebRTCError> FakePeerConnection::setBitrate(const BitrateSettings& settings) {
  log_->record("setBitrate");
  if (bitrateFailure_) return runtime::fail(*bitrateFailure_);
  std::lock_guard lock(mutex_);
  bitrates_.push_back(settings);
  return {};
}

void FakePeerConnection::getStats(StatsCompletion completion) {
  log_->record("getStats");
  std::optional<StatsReport> automatic;
  // The clock is read at the call, not at delivery, so the stamp may be earlier than the moment
  // the completion runs.
  if (autoComplete_) automatic = StatsReport{static_cast<double>(executor_->nowMicros()), {}};
  stats_.start(*executor_, std::move(completion), std::move(automatic), StatsReport{});
}

// One observer at a time: a new one replaces the old along with its options. Nothing is logged
// here.
void FakePeerConnection::setRemoteVideoObserver(std::weak_ptr<RemoteVideoObserver> observer,
                                                RemoteVideoObserverOptions options) {
  std::lock_guard lock(mutex_);
  videoObserver_ = std::move(observer);
  videoObserverOptions_ = options;
}

RemoteVideoObserverOptions FakePeerConnection::remoteVideoObserverOptions() const {
  std::lock_guard lock(mutex_);
  return videoObserverOptions_;
}

// Changes only the flag and the state: no event is raised, and operations already waiting stay in
// their queues until completed.
void FakePeerConnection::close() {
  log_->record("close");
  closed_ = true;
  state_ = PeerConnectionState::closed;
}

void FakePeerConnection::setOfferSDP(std::string sdp) {
  std::lock_guard lock(mutex_);
  offerSDP_ = std::move(sdp);
}

// Each queue locks separately, so the sum is no single snapshot while other threads complete
// operations.
std::size_t FakePeerConnection::waitingOperations() const {
  return createOffer_.waiting() + createAnswer_.waiting() + setLocal_.waiting() + setRemote_.waiting() +
         addCandidate_.waiting() + stats_.waiting();
}

void FakePeerConnection::raiseSignalingChange(SignalingState state) {
  raise([state](PeerConnectionObserver& o, PeerConnectionID id) { o.onSignalingChange(id, state); });
}

void FakePeerConnection::raiseConnectionChange(PeerConnectionState state) {
  // Set at once, while the event is still to be posted, so `connectionState()` can show the new
  // state before the observer hears of it.
  state_ = state;
  raise([state](PeerConnectionObserver& o, PeerConnectionID id) { o.onConnectionChange(id, state); });
}

void FakePeerConnection::raiseIceConnectionChange(IceConnectionState state) {
  raise([state](PeerConnectionObserver& o, PeerConnectionID id) { o.onIceConnectionChange(id, state); });
}

void FakePeerConnection::raiseIceGatheringChange(IceGatheringState state) {
  raise([state](PeerConnectionObserver& o, PeerConnectionID id) { o.onIceGatheringChange(id, state); });
}

void FakePeerConnection::raiseIceCandidate(IceCandidate candidate) {
  raise([candidate = std::move(candidate)](PeerConnectionObserver& o, PeerConnectionID id) {
    o.onIceCandidate(id, candidate);
  });
}

void FakePeerConnection::raiseIceCandidatesRemoved(std::size_t count) {
  raise([count](PeerConnectionObserver& o, PeerConnectionID id) { o.onIceCandidatesRemoved(id, count); });
}

void FakePeerConnection::raiseDataChannel(std::shared_ptr<DataChannel> channel) {
  // The closure owns a reference, which keeps the channel alive until the event has run.
  raise([channel = std::move(channel)](PeerConnectionObserver& o, PeerConnectionID id) {
    o.onDataChannel(id, channel);
  });
}

void FakePeerConnection::raiseRenegotiationNeeded() {
  raise([](PeerConnectionObserver& o, PeerConnectionID id) { o.onRenegotiationNeeded(id); });
}

void FakePeerConnection::raiseTrack(RemoteTrackInfo track) {
  raise([track = std::move(track)](PeerConnectionObserver& o, PeerConnectionID id) { o.onTrack(id, track); });
}

// Posts by itself instead of through `raise`, because the target is the video observer, not the
// connection's observer.
void FakePeerConnection::raiseRemoteVideoFrame(ReceivedVideoFrame frame) {
  std::weak_ptr<RemoteVideoObserver> observer;
  {
    std::lock_guard lock(mutex_);
    // Observer and pixel option are read together when the frame is raised. An observer registered
    // later does not get frames already posted.
    observer = videoObserver_;
    if (!videoObserverOptions_.withPixels) frame.pixels = nullptr;
  }
  executor_->post([observer = std::move(observer), id = id_, frame = std::move(frame)] {
    if (auto target = observer.lock()) target->onFrame(id, frame);
  });
}

std::vector<std::shared_ptr<FakeDataChannel>> FakePeerConnection::dataChannels() const {
  std::lock_guard lock(mutex_);
  return channels_;
}

// Returns the first match in creation order, so with two channels of one label the older is found;
// null when there is none.
std::shared_ptr<FakeDataChannel> FakePeerConnection::dataChannel(const std::string& label) const {
  std::lock_guard lock(mutex_);
  for (const auto& channel : channels_) {
    if (channel->label() == label) return channel;
  }
  return nullptr;
}

// The vector is a copy but its elements are shared, so a test acts on the same transceivers the
// code under test holds.
std::vector<std::shared_ptr<FakeRtpTransceiver>> FakePeerConnection::fakeTransceivers() const {
  std::lock_guard lock(mutex_);
  return transceivers_;
}

std::vector<IceCandidate> FakePeerConnection::addedCandidates() const {
  std::lock_guard lock(mutex_);
  return candidates_;
}

std::vector<BitrateSettings> FakePeerConnection::bitrateSettings() const {
  std::lock_guard lock(mutex_);
  return bitrates_;
}

}  // namespace vesk::platform::webrtc
