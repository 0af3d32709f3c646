/*
 * Brings a host session up. start() gives each request a new operationGeneration_ number and
 * queues it behind the start before it; runStart() then waits out a running stop, tears down
 * leftovers, clears and refills the session state, builds the peer connection, starts the capture
 * and last of all opens signaling and the background services. After its waits it compares its
 * number with the current one and gives up if a newer start or stop has raised it. The result
 * travels through a shared slot, because the stored task itself returns nothing.
 */
#include <algorithm>
#include <cctype>
#include <utility>

#include "Vesk_Desktop_Host/session/SessionMediaRules.h"
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "core/media/live/VideoStreamPlanner.h"
#include "platform/capture/CaptureTypes.h"

namespace vesk::host {

using platform::webrtc::DataChannelInit;
using platform::webrtc::MediaKind;
using platform::webrtc::PeerConnection;
using platform::webrtc::RtpCodecCapability;

namespace {

bool isOpus(const RtpCodecCapability& codec) {
  std::string name = codec.name;
  // The unsigned char parameter matters: std::tolower is undefined for negative char values.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name == "opus";
}

}  // namespace

// The work runs in startTask_ rather than in the caller's own task, so that stop() and later
// starts can cancel it or wait for it. If one call takes generation 5 and a second takes 6, the
// first fails as superseded at its next check, and the second joins it before touching the
// session.
runtime::Task<WebRTCHostSession::StartResult> WebRTCHostSession::start(SessionStartRequest request) {
  thread_.check();
  // This start overtakes any start still in flight, which gives up at its next wait.
  const std::uint64_t generation = ++operationGeneration_;
  if (startInFlight()) startTask_.cancel();
  auto outcome = std::make_shared<std::optional<StartResult>>();
  runtime::Task<void> previous = std::move(startTask_);
  // All that the coroutine needs is passed as parameters, which are kept in its frame. Captures
  // would live in the lambda object, which is gone at the end of this statement while the task
  // still runs.
  startTask_ = [](WebRTCHostSession* self, runtime::Task<void> previous, SessionStartRequest request,
                  std::uint64_t generation, std::shared_ptr<std::optional<StartResult>> outcome) -> runtime::Task<void> {
    // Keeps two runs of runStart() from overlapping on the same members, even though the earlier
    // one has already been cancelled.
    if (previous.started() && !previous.done()) co_await previous.join();
    co_await self->runStart(std::move(request), generation, std::move(outcome));
  }(this, std::move(previous), std::move(request), generation, outcome);
  startTask_.start(executor_);
  // Not ended by the caller's cancellation: a start always finishes (or gives up) as a whole.
  co_await startTask_.join();
  // An empty slot means the task ended without writing a result, which counts as overtaken.
  if (!outcome->has_value()) co_return runtime::fail(SessionStartFailure{SessionStartFailure::Kind::superseded, {}});
  co_return std::move(**outcome);
}

runtime::Task<void> WebRTCHostSession::runStart(SessionStartRequest request, std::uint64_t generation,
                                                std::shared_ptr<std::optional<StartResult>> outcome) {
  // Writes the superseded result itself, so a caller only has to return. It is asked after a wait,
  // since that is when another start or stop can have raised the generation.
  const auto superseded = [this, generation, outcome] {
    if (generation == operationGeneration_) return false;
    *outcome = runtime::fail(SessionStartFailure{SessionStartFailure::Kind::superseded, {}});
    return true;
  };
  const auto notConnected = [outcome] {
    *outcome = runtime::fail(SessionStartFailure{SessionStartFailure::Kind::notConnected, {}});
  };

  // A stop still in flight finishes first; a session that was never stopped (or a start that was
  // overtaken half-way) is torn down before anything new is built.
  if (stopInFlight()) co_await stopTask_.join();
  if (superseded()) co_return;
  // clearForSession() sets this flag and only a completed teardown() lowers it, so it also catches
  // a start that gave up at a later step.
  if (needsTeardown_) {
    co_await teardown();
    if (superseded()) co_return;
  }

  runtime::Task<void> clearing = clearForSession(generation);
  co_await clearing;
  if (superseded()) co_return;
  quality_.beginSession(release_.sessionFeatures(request.features));
  takeUpRequest(request);

  const media::VideoStreamPlan plan = media::VideoStreamPlanner::plan(
      media::VideoStreamProfile::balanced, videoProfile_.activeSourcePixelSize()->width, videoProfile_.activeSourcePixelSize()->height);
  std::shared_ptr<PeerConnection> connection = makePeerConnection(request.iceServers, plan);
  // makePeerConnection() still returns a connection when a data channel could not be created, so
  // both channels are tested here too.
  if (!connection || !fastChannel_ || !reliableChannel_) {
    // What was made stays for the caller's stop.
    if (connection) connection_ = connection;
    // needsTeardown_ has been true since clearForSession(), so the next stop() or start() closes
    // the connection kept here.
    notConnected();
    co_return;
  }
  connection_ = connection;

  co_await receiver_->reset();
  if (superseded()) co_return;
  receiver_->prepare(fastChannel_, reliableChannel_, request.sessionID, request.display.displayID,
                     request.display.pointerFrame);

  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> capturing = startCapture(request.display, plan);
  runtime::Result<void, ScreenCaptureFailure> started = co_await capturing;
  // Tested before the capture result, so a start that was overtaken while its capture failed
  // reports superseded and leaves the cleanup to the newer operation.
  if (superseded()) co_return;
  if (!started) {
    observeAttemptFailed();
    // Dropped first, so that teardown() finds no capture and does not try to stop one that failed
    // to start.
    capture_.reset();
    isStopping_ = true;
    co_await teardown();
    *outcome = runtime::fail(SessionStartFailure{SessionStartFailure::Kind::captureFailed, started.error()});
    co_return;
  }

  // There is no wait between the last generation check and this call, so the services begin for a
  // start that is still current.
  beginSessionServices(request, connection);
  *outcome = StartResult();
}

// Both flags are set before the first wait: if this start is overtaken here, the next operation
// still knows that there is something to tear down. An early return reports nothing; the caller's
// own check does that.
runtime::Task<void> WebRTCHostSession::clearForSession(std::uint64_t generation) {
  isStopping_ = true;
  needsTeardown_ = true;
  runtime::Task<DisplaySizingStatus> restoringSizing = displaySizing_->restore();
  const DisplaySizingStatus restored = co_await restoringSizing;
  if (restored == DisplaySizingStatus::restoreFailed) logger_.error("display_sizing_restore_failed");
  if (generation != operationGeneration_) co_return;
  runtime::Task<void> clearingQuality = quality_.clearForStart();
  co_await clearingQuality;
}

// Contains no waits, so other work on the session's thread never sees a half-replaced request.
void WebRTCHostSession::takeUpRequest(const SessionStartRequest& request) {
  sessionID_ = request.sessionID;
  identity_ = request.identity;
  api_ = request.api;
  signalingRequest_ = request.signalingRequest;
  // The minimum is at least 1: a request with 0 or -3 gives 1, one with 7 stays 7.
  receiver_->setMinimumPadBuild(std::max<std::int64_t>(request.minimumPadBuild, 1));
  // Ends the quiet period begun in clearForSession(); callbacks such as the path observer's do
  // nothing while this is true.
  isStopping_ = false;
  connectionHealth_.beginSession();
  peerPublicKey_.reset();
  peerPublicKeyPinned_ = false;
  awaitingAnswer_ = false;
  heldRemoteCandidates_.clear();
  videoProfile_.takeUpDisplay(request.display, PointerMapping::later);
  videoProfile_.forgetLastRequest();
  statistics_.beginSession();
  beginRunObservation();
}

// The display and plan are taken by value because the coroutine needs them beyond its first wait.
runtime::Task<runtime::Result<void, ScreenCaptureFailure>> WebRTCHostSession::startCapture(SessionDisplay display,
                                                                                          media::VideoStreamPlan plan) {
  std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
  std::unique_ptr<CaptureBridge> bridge =
      captureFactory_->makeBridge(videoSource_, [weak](ScreenCaptureFailure failure) {
        auto self = weak.lock();
        if (!self) return;
        if (failure.domain == platform::capture::kCaptureErrorDomain &&
            failure.code == static_cast<std::int64_t>(platform::capture::CaptureErrorCode::displayChanged)) {
          self->videoProfile_.followDisplayChange(std::move(failure));
        } else {
          self->requestMediaRecovery("screen_capture_stopped", failure.domain, failure.code);
        }
      });
  quality_.prepareCapture(*bridge);
  // Taken before the move below, which empties the local pointer but leaves the bridge at the same
  // address.
  CaptureBridge& starting = *bridge;
  // Held where the teardown finds it while the capture starts.
  capture_ = std::move(bridge);
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> started = starting.start(display, plan);
  co_return co_await started;
}

// Needs a capture that has started and a connection with both channels, as capture_ is used here
// without a test.
void WebRTCHostSession::beginSessionServices(const SessionStartRequest& request,
                                             const std::shared_ptr<PeerConnection>& connection) {
  connectionHealth_.installWorkspaceRecoveryObservers();
  quality_.beginThermalObservation();
  quality_.attachDetailPlane(connection_, capture_->detailSnapshotSource(), fastChannel_, reliableChannel_);
  quality_.syncDetailFusionPlan();
  quality_.startAdaptiveFusion();

  // Any recovery of this session is newer than its first socket.
  connectionHealth_.noteFirstSignalingSocket();
  signaling_->connect(request.signalingRequest);
  retire(signalingTask_);
  signalingTask_ = runSignalingLoop();
  signalingTask_.start(executor_);
  scheduleTURNRefresh(SessionConnectionHealth::kTURNRefreshSeconds);
  // The observer keeps the id rather than the connection, so a path change reported after the
  // connection was replaced is ignored.
  const platform::webrtc::PeerConnectionID connectionID = connection->id();
  std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
  pathObserver_->start([weak, connectionID] {
    auto self = weak.lock();
    if (!self || self->isStopping_ || !self->connection_ || self->connection_->id() != connectionID) return;
    self->requestConnectionRecovery(session::NetworkTransition::pathChanged());
  });
  connectionHealth_.armConnectionTimeout(connection);
  quality_.startRuntimeConfigurationRefresh();
}

// Returns null if the connection, the video transceiver or the H.264 setup fails. Missing data
// channels or audio do not make it null. The senders and channels are stored in members along the
// way.
std::shared_ptr<PeerConnection> WebRTCHostSession::makePeerConnection(
    const std::vector<platform::webrtc::IceServer>& iceServers, const media::VideoStreamPlan& plan) {
  platform::webrtc::PeerConnectionConfiguration configuration;
  configuration.iceServers = iceServers;
  configuration.bundlePolicy = platform::webrtc::BundlePolicy::maxBundle;
  configuration.rtcpMuxPolicy = platform::webrtc::RtcpMuxPolicy::require;
  configuration.dscp = true;
  auto created = factory_->createPeerConnection(configuration, weak_from_this());
  if (!created) return nullptr;
  std::shared_ptr<PeerConnection> connection = std::move(created).value();

  // The host only sends video: the transceiver says so, and the tablet answers recvonly.
  platform::webrtc::TransceiverInit videoInit;
  videoInit.direction = platform::webrtc::TransceiverDirection::sendOnly;
  videoInit.streamIDs = {"vesk"};
  auto video = connection->addTransceiver(videoTrack_, videoInit);
  if (!video) return nullptr;
  videoSender_ = (*video)->sender();

  videoStream_.writeSender(*videoSender_, *connection, plan, EstimateStart::restarted);

  const std::vector<RtpCodecCapability> allVideo = factory_->senderCapabilities(MediaKind::video);
  const std::vector<RtpCodecCapability> h264 = rankedH264Codecs(allVideo);
  if (h264.empty()) return nullptr;
  const std::vector<RtpCodecCapability> preferences = makeVideoCodecPreferences(allVideo, h264);
  // Must run before the audio transceiver is added: the loop goes over every transceiver and would
  // otherwise offer video codecs to audio.
  for (const auto& transceiver : connection->transceivers()) {
    if (!transceiver->setCodecPreferences(preferences)) return nullptr;
  }

  DataChannelInit fast;
  // Unordered and without retransmission: a lost message is dropped and never holds up the newer
  // ones behind it.
  fast.ordered = false;
  fast.maxRetransmits = 0;
  if (auto channel = connection->createDataChannel("control-fast", fast)) fastChannel_ = std::move(channel).value();
  DataChannelInit reliable;
  reliable.ordered = true;
  if (auto channel = connection->createDataChannel("control-reliable", reliable)) {
    reliableChannel_ = std::move(channel).value();
  }

  platform::webrtc::TransceiverInit audioInit;
  audioInit.direction = platform::webrtc::TransceiverDirection::sendOnly;
  audioInit.streamIDs = {"vesk"};
  auto audio = connection->addTransceiver(systemAudioTrack_, audioInit);
  // Audio is optional, so the session goes on with video and control alone.
  if (!audio) return connection;
  std::vector<RtpCodecCapability> opus;
  for (const auto& codec : factory_->senderCapabilities(MediaKind::audio)) {
    if (isOpus(codec)) opus.push_back(codec);
  }
  // The result is ignored on purpose; if the preference is refused, negotiation can still use the
  // default codecs.
  if (!opus.empty()) (void)(*audio)->setCodecPreferences(opus);
  systemAudioSender_ = (*audio)->sender();
  setSystemAudioEnabled(false);
  return connection;
}

}  // namespace vesk::host
