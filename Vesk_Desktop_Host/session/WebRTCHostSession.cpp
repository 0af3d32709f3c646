/*
 * Wires one long-lived session object to its parts and keeps the tasks it starts. Receiver hooks
 * and peer-connection events enter here and are passed on to the video profile, quality
 * adaptation, connection health or the owner's callbacks. Work that must wait becomes a task:
 * `spawn` keeps one-off tasks in `detached_`, and `retire` moves a cancelled task there from its
 * named slot. A system audio switch goes through the lifecycle, whose answer
 * `applySystemAudioState` writes to the capture, track and sender; a capture still waiting for
 * audio is followed by a poll.
 */
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/runtime/Sleep.h"

namespace vesk::host {

using platform::webrtc::AudioSourceOptions;
using platform::webrtc::MediaKind;
using platform::webrtc::PeerConnectionID;
using platform::webrtc::PeerConnectionState;

namespace {

// Audio is the computer's own output: no processing meant for a microphone.
AudioSourceOptions systemAudioSourceOptions() {
  AudioSourceOptions options;
  options.echoCancellation = false;
  options.autoGainControl = false;
  options.noiseSuppression = false;
  options.highpassFilter = false;
  return options;
}

}  // namespace

// Two steps, because `installHooks` needs `weak_from_this`, which yields an empty pointer until a
// `shared_ptr` owns the object. Installed from the constructor, the hooks would all find no
// session and do nothing.
std::shared_ptr<WebRTCHostSession> WebRTCHostSession::make(WebRTCHostSessionDependencies dependencies) {
  std::shared_ptr<WebRTCHostSession> session(new WebRTCHostSession(std::move(dependencies)));
  session->installHooks();
  return session;
}

// Members are built in the header's declaration order, whatever the order here: `displaySizing_`
// has to stay declared before `videoProfile_`, which receives it. Several parts get `*this` while
// later members do not exist yet, so their constructors must not call back into the session.
WebRTCHostSession::WebRTCHostSession(WebRTCHostSessionDependencies dependencies)
    : executor_(*dependencies.executor),
      factory_(std::move(dependencies.factory)),
      systemAudioCaptureSwitch_(std::move(dependencies.systemAudioCaptureSwitch)),
      systemAudioLifecycle_(std::move(dependencies.systemAudioCapture)),
      displaySizing_(std::move(dependencies.displaySizing)),
      videoProfile_(*this, executor_, displaySizing_, std::move(dependencies.displays)),
      receiver_(std::move(dependencies.receiver)),
      signaling_(std::move(dependencies.signaling)),
      pathObserver_(std::move(dependencies.pathObserver)),
      cursorObserver_(std::move(dependencies.cursorObserver)),
      captureFactory_(std::move(dependencies.captureFactory)),
      crypto_(std::move(dependencies.crypto)),
      release_(dependencies.release),
      quality_(*this, SessionQualityAdaptation::Setup{dependencies.executor, dependencies.release,
                                                      std::move(dependencies.thermal), dependencies.retinaFlowQueue,
                                                      dependencies.uptimeClock, dependencies.utilityExecutor,
                                                      dependencies.detailCompression,
                                                      std::move(dependencies.detailPlaneSeam),
                                                      std::move(dependencies.cpuTimes)}),
      connectionHealth_(*dependencies.executor, *this, std::move(dependencies.wakeObserver)),
      runObserverFactory_(std::move(dependencies.runObserverFactory)) {
  videoSource_ = factory_->createVideoSource(false);
  videoTrack_ = factory_->createVideoTrack("vesk-screen", videoSource_);
  systemAudioTrack_ = factory_->createAudioTrack("vesk-system-audio", systemAudioSourceOptions());
  // Silent until `applySystemAudioState` finds the capture active.
  systemAudioTrack_->setEnabled(false);
  // Each statistics sample goes to RetinaFlow (its network sample), adaptive fusion (health and
  // network) and the detail plane (rates), then to the run observer.
  statistics_.addSampleUser(
      [this](const platform::webrtc::WebRTCSessionStats& sample) { quality_.observeStatisticsSample(sample); });
  statistics_.addSampleUser([this](const platform::webrtc::WebRTCSessionStats& sample) { observeRunSample(sample); });
}

WebRTCHostSession::~WebRTCHostSession() {
  // Tasks go first: their frames refer to the members below.
  detached_.clear();
  quality_.dropTasks();
  // Members are destroyed in reverse declaration order, so a task left in its slot could outlive
  // members declared after it: `receiver_`, which the audio poll uses, would go before
  // `privateAudioStartupTask_`. Resetting the slots here frees the suspended frames while
  // everything they refer to still exists.
  privateAudioStartupTask_.reset();
  startTask_.reset();
  stopTask_.reset();
  signalingTask_.reset();
  connectionHealth_.dropTasks();
}

// The session owns the receiver and the receiver keeps these hooks, so a strong capture would form
// a cycle and the session would never be freed. Each hook locks the weak pointer for the length of
// its call and does nothing once the session is gone.
void WebRTCHostSession::installHooks() {
  std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
  quality_.installHooks();
  ControlReceiverHooks hooks;
  hooks.onReleaseCompatibilityIssue = [weak](wire::VeskPeerReleaseDecision decision) {
    auto self = weak.lock();
    if (self && self->onCompatibilityIssue) self->onCompatibilityIssue(decision);
  };
  hooks.onSessionEnd = [weak] {
    // The generation is read now, when the tablet ends the session, not after the delay. If it is
    // 4 here and a new start makes it 5 during the wait, the task sees the difference and leaves
    // the new session running.
    if (auto self = weak.lock()) self->spawn(self->runReceiverSessionEnd(self->operationGeneration_));
  };
  hooks.onMediaResumeRequested = [weak] {
    if (auto self = weak.lock()) self->requestMediaRecovery("pad_media_resume", std::nullopt, 0);
  };
  hooks.onControlTransportTerminal = [weak](std::string label) {
    if (auto self = weak.lock()) self->handleControlTransportTerminal(std::move(label));
  };
  hooks.onAudioPreference = [weak](bool enabled) {
    if (auto self = weak.lock()) self->setSystemAudioEnabled(enabled);
  };
  hooks.onCapabilitiesNegotiated = [weak](wire::VeskCapabilities capabilities) {
    if (auto self = weak.lock()) self->handleCapabilities(capabilities);
  };
  hooks.onVideoProfileIntent = [weak](wire::VeskWire_VideoProfileIntent request,
                                      std::optional<media::VideoViewport> viewport,
                                      std::optional<media::VideoReceiverLimits> limits) {
    return answerVideoProfileIntent(weak, std::move(request), std::move(viewport), std::move(limits));
  };
  hooks.onDetailPlaneAck = [weak](std::uint64_t generation, bool accepted) {
    if (auto self = weak.lock()) self->quality_.noteDetailPlaneAcknowledgement(generation, accepted);
  };
  hooks.onViewportChanged = [weak](std::uint64_t epoch) {
    if (auto self = weak.lock()) self->quality_.handleViewportChanged(epoch);
  };
  hooks.onInputReceipt = [weak](std::uint64_t hostProcessingMicros) {
    if (auto self = weak.lock()) self->noteInputReceipt(hostProcessingMicros);
  };
  receiver_->setHooks(std::move(hooks));
}

runtime::Task<wire::VeskWire_AppliedVideoProfile> WebRTCHostSession::answerVideoProfileIntent(
    std::weak_ptr<WebRTCHostSession> weak, wire::VeskWire_VideoProfileIntent request,
    std::optional<media::VideoViewport> viewport, std::optional<media::VideoReceiverLimits> limits) {
  // Held in the coroutine's frame, so the session stays alive until the answer is ready. The
  // function is static and takes the weak pointer by value, so that a request arriving after the
  // session has gone still gets an answer.
  const std::shared_ptr<WebRTCHostSession> self = weak.lock();
  if (!self) co_return makeAppliedVideoProfile(request, "host_session_unavailable");
  co_return co_await self->applyVideoProfileIntent(std::move(request), std::move(viewport), std::move(limits));
}

void WebRTCHostSession::onConnectionChange(PeerConnectionID id, PeerConnectionState state) {
  thread_.check();
  // Events are matched by connection id, since a late one from a replaced connection may still
  // arrive. With connection 8 current, a `closed` from connection 7 must not reach the owner or
  // start recovery.
  if (!connection_ || connection_->id() != id) return;
  quality_.setSessionConnected(state == PeerConnectionState::connected);
  connectionHealth_.handleConnectionState(state);
  if (onConnectionState) onConnectionState(state);
}

void WebRTCHostSession::onIceConnectionChange(PeerConnectionID id, platform::webrtc::IceConnectionState state) {
  thread_.check();
  if (!connection_ || connection_->id() != id) return;
  connectionHealth_.reportICEConnectionHealth(state);
}

void WebRTCHostSession::onIceCandidate(PeerConnectionID id, const platform::webrtc::IceCandidate& candidate) {
  thread_.check();
  if (!connection_ || connection_->id() != id) return;
  SignalingICECandidate message;
  message.candidate = candidate.candidate;
  message.sdpMid = candidate.sdpMid;
  message.sdpMLineIndex = candidate.sdpMLineIndex;
  // The task gets its own reference to the connection the candidate came from, because
  // `connection_` may be reset or replaced before the task is done.
  spawn(sendLocalCandidate(connection_, std::move(message)));
}

void WebRTCHostSession::spawn(runtime::Task<void> task) {
  // Ended tasks are swept out before a new one is added, or every ICE candidate would leave one
  // behind. `retire` adds to the same list without sweeping, so its tasks stay until a later
  // spawn.
  std::erase_if(detached_, [](const runtime::Task<void>& t) { return t.done(); });
  task.start(executor_);
  detached_.push_back(std::move(task));
}

void WebRTCHostSession::retire(runtime::Task<void>& task) {
  if (!task.valid()) return;
  task.cancel();
  // A task that has not ended moves to `detached_`, so even one that retires its own slot is not
  // freed while it runs. The slot is left empty: a second call returns at once and a new task can
  // be assigned.
  if (!task.done()) detached_.push_back(std::move(task));
  task = {};
}

runtime::Task<void> WebRTCHostSession::runReceiverSessionEnd(std::uint64_t generation) {
  // An interrupted wait counts as elapsed.
  (void)co_await runtime::sleepFor(executor_, kSessionEndDelay);
  // Every start and every stop that tears down moves the generation on: the session the tablet
  // ended has gone already.
  if (generation != operationGeneration_) co_return;
  // The tablet ended the session: the owner hears of it as a closed connection, as with every
  // other stop the session makes itself. A stop already under way reports for itself.
  co_await stopAndReportClosed(true);
}

void WebRTCHostSession::reportClosed() {
  if (onConnectionState) onConnectionState(PeerConnectionState::closed);
}

// --- System audio -------------------------------------------------------------------------------

void WebRTCHostSession::setSystemAudioEnabled(bool enabled) {
  thread_.check();
  // At most one poll runs, and none applies a state after a newer switch.
  retire(privateAudioStartupTask_);
  // From the beginning of a stop until the next start has cleared the previous session, system
  // audio can only be switched off.
  const bool wish = enabled && !isStopping_;
  const media::SystemAudioCaptureLifecycle::State state = systemAudioLifecycle_.setEnabled(wish);
  applySystemAudioState(state);
  if (state == media::SystemAudioCaptureLifecycle::State::waiting) {
    // `retire` has emptied the slot, so this assignment cannot free a poll that is still running.
    privateAudioStartupTask_ = runPrivateAudioStartupPoll();
    privateAudioStartupTask_.start(executor_);
  }
}

runtime::Task<void> WebRTCHostSession::runPrivateAudioStartupPoll() {
  const std::stop_token token = co_await runtime::currentStopToken();
  while (!token.stop_requested()) {
    // Sleeps before the first look, as `setEnabled` has just reported the state. Audio that
    // arrives 600 ms after the switch is noticed at the third look, at about 750 ms.
    const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, kPrivateAudioPollInterval);
    if (slept == runtime::SleepOutcome::cancelled) {
      co_return;
    }
    // Checked again after the sleep: a retired poll runs on to its end, and without this it could
    // apply its state over a newer switch or during a stop.
    if (token.stop_requested() || isStopping_) co_return;
    const media::SystemAudioCaptureLifecycle::State state = systemAudioLifecycle_.refresh();
    // Still waiting: nothing is applied, so the tablet does not get the same event every 250 ms.
    // The first other state, success or failure, is applied and ends the poll.
    if (state == media::SystemAudioCaptureLifecycle::State::waiting) continue;
    applySystemAudioState(state);
    co_return;
  }
}

void WebRTCHostSession::applySystemAudioState(media::SystemAudioCaptureLifecycle::State state) {
  // The tablet hears of the state only when it said it understands system audio.
  const std::optional<wire::VeskCapabilities> negotiated = receiver_->negotiatedCapabilities();
  if (negotiated && negotiated->contains(wire::VeskCapabilities::systemAudio)) {
    wire::VeskWire_DiagnosticEvent event;
    event.set_component("system_audio");
    event.set_code("audio_" + std::string(media::rawValue(state)));
    event.set_severity(0);
    // A lost event is lost; the state is applied anyway.
    (void)receiver_->sendReliable(std::move(event));
  }

  // One value drives the capture, the track and the sender's encodings, so that they cannot
  // disagree.
  const bool active = media::isActive(state);
  if (systemAudioCaptureSwitch_) systemAudioCaptureSwitch_(active);
  systemAudioTrack_->setEnabled(active);
  // Without a sender the state rests in the track and the capture switch alone; the encodings are
  // written only by a call made once there is one.
  if (!systemAudioSender_) return;
  platform::webrtc::RtpParameters parameters = systemAudioSender_->parameters();
  for (auto& encoding : parameters.encodings) {
    // A disabled audio track still sends silence; an inactive encoding sends nothing. The
    // parameters are read from the sender first, so fields not set here keep their values.
    encoding.active = active;
    encoding.maxBitrateBps = kSystemAudioMaxBitrateBps;
    encoding.bitratePriority = 1.0;
    encoding.networkPriority = platform::webrtc::NetworkPriority::medium;
  }
  (void)systemAudioSender_->setParameters(parameters);
}

void WebRTCHostSession::handleCapabilities(wire::VeskCapabilities capabilities) {
  // Missing support switches audio off, but support alone does not switch it on: that is left to
  // the tablet's audio preference.
  if (!capabilities.contains(wire::VeskCapabilities::systemAudio)) setSystemAudioEnabled(false);
  // Stays ahead of the returns below, which concern only the cursor: the quality adaptation needs
  // the capabilities even without a cursor observer.
  quality_.setPeerCapabilities(capabilities);
  if (!cursorObserver_) return;
  if (!capabilities.contains(wire::VeskCapabilities::cursorShape)) {
    cursorObserver_->stop();
    return;
  }
  std::weak_ptr<SessionControlReceiver> receiver = receiver_;
  cursorObserver_->start([receiver](const input::RemoteCursorSnapshot& snapshot) {
    auto held = receiver.lock();
    // False when the receiver is gone as well as when the send does not succeed, so the observer
    // can tell that the shape was not sent.
    return held && held->sendCursorShape(snapshot);
  });
}

void WebRTCHostSession::noteInputReceipt(std::uint64_t hostProcessingMicros) {
  thread_.check();
  // The tablet's clock is not the host's: what the host measures of the round trip is its own
  // part, from the input's arrival to the receipt that answers it. Stamped on the session's clock,
  // the one its statistics calls carry.
  if (runObserver_) runObserver_->inputRoundTrip(hostProcessingMicros, uptimeMicros());
}

}  // namespace vesk::host
