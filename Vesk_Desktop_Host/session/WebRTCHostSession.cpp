#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

#include "Vesk_Desktop_Host/capture/RetinaFlowQualityTelemetry.h"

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

// Audio is the Mac's own output: no processing meant for a microphone.
AudioSourceOptions systemAudioSourceOptions() {
  AudioSourceOptions options;
  options.echoCancellation = false;
  options.autoGainControl = false;
  options.noiseSuppression = false;
  options.highpassFilter = false;
  return options;
}

}  // namespace

std::shared_ptr<WebRTCHostSession> WebRTCHostSession::make(WebRTCHostSessionDependencies dependencies) {
  std::shared_ptr<WebRTCHostSession> session(new WebRTCHostSession(std::move(dependencies)));
  session->installHooks();
  return session;
}

WebRTCHostSession::WebRTCHostSession(WebRTCHostSessionDependencies dependencies)
    : executor_(*dependencies.executor),
      factory_(std::move(dependencies.factory)),
      systemAudioCaptureSwitch_(std::move(dependencies.systemAudioCaptureSwitch)),
      systemAudioLifecycle_(std::move(dependencies.systemAudioCapture)),
      displaySizing_(std::move(dependencies.displaySizing)),
      displays_(std::move(dependencies.displays)),
      receiver_(std::move(dependencies.receiver)),
      signaling_(std::move(dependencies.signaling)),
      pathObserver_(std::move(dependencies.pathObserver)),
      cursorObserver_(std::move(dependencies.cursorObserver)),
      captureFactory_(std::move(dependencies.captureFactory)),
      crypto_(std::move(dependencies.crypto)),
      release_(dependencies.release),
      runObserverFactory_(std::move(dependencies.runObserverFactory)),
      thermal_(std::move(dependencies.thermal)) {
  wakeObserver_ = std::move(dependencies.wakeObserver);
  const runtime::Clock& uptime =
      dependencies.uptimeClock ? *dependencies.uptimeClock : runtime::UptimeClock::shared();
  retinaFlowCoordinator_ = std::make_shared<RetinaFlowHostCoordinator>(dependencies.retinaFlowQueue, uptime);
  // The coordinators read the state when a session starts; its changes come through the session.
  const std::function<int()> thermalState = [thermal = thermal_] {
    return thermal ? static_cast<int>(thermal->current()) : 0;
  };
  adaptiveFusionCoordinator_ = std::make_unique<AdaptiveFusionHostCoordinator>(uptime, thermalState);
  DetailFusionHostEnvironment detail;
  detail.mainExecutor = &executor_;
  detail.utilityExecutor = dependencies.utilityExecutor ? dependencies.utilityExecutor : &executor_;
  detail.uptimeClock = &executor_.clock();
  detail.lzfse = dependencies.detailCompression;
  detail.thermalState = thermalState;
  detail.localCapabilities = release_.localCapabilities;
  detail.temporalFenceReady = release_.detailTemporalFenceReady;
  if (dependencies.detailPlaneSeam) dependencies.detailPlaneSeam(detail);
  detailFusionCoordinator_ = std::make_unique<DetailFusionHostSessionCoordinator>(std::move(detail));
  detailFusionCoordinator_->onPlaneState = [this](bool active, std::uint64_t generation, std::uint64_t epoch,
                                                  std::int64_t width, std::int64_t height, std::int64_t tileCount,
                                                  std::int64_t pixels, std::int64_t bytes,
                                                  const std::vector<media::DetailTileRegion>& tiles) {
    announceDetailPlaneState(active, generation, epoch, width, height, tileCount, pixels, bytes, tiles);
  };
  videoSource_ = factory_->createVideoSource(false);
  videoTrack_ = factory_->createVideoTrack("vesk-screen", videoSource_);
  systemAudioTrack_ = factory_->createAudioTrack("vesk-system-audio", systemAudioSourceOptions());
  systemAudioTrack_->setEnabled(false);
}

WebRTCHostSession::~WebRTCHostSession() {
  // Tasks go first: their frames refer to the members below.
  detached_.clear();
  runtimeConfigurationRefreshTask_.reset();
  runtimeConfigurationApplicationTask_.reset();
  retinaFlowAuthorityTask_.reset();
  retinaFlowApplyTask_.reset();
  privateAudioStartupTask_.reset();
  startTask_.reset();
  stopTask_.reset();
  signalingTask_.reset();
  turnRefreshTask_.reset();
  recoveryTask_.reset();
  recoveryDeadlineTask_.reset();
  connectionTimeoutTask_.reset();
  captureRecoveryTask_.reset();
  wakeRecoveryTask_.reset();
  if (wakeObserver_) wakeObserver_->stop();
}

void WebRTCHostSession::installHooks() {
  std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
  // The coordinator calls on its own queue; the session takes the values on the main thread.
  runtime::Executor* main = &executor_;
  retinaFlowCoordinator_->setOnApplication([weak, main](const RetinaFlowHostApplication& application) {
    main->post([weak, application] {
      if (auto self = weak.lock()) self->handleRetinaFlowApplication(application);
    });
  });
  retinaFlowCoordinator_->setOnObservability([weak, main](const RetinaFlowHostObservability& observability) {
    main->post([weak, observability] {
      if (auto self = weak.lock()) logRetinaFlowObservability(self->logger_, observability);
    });
  });
  ControlReceiverHooks hooks;
  hooks.onReleaseCompatibilityIssue = [weak](wire::VeskPeerReleaseDecision decision) {
    auto self = weak.lock();
    if (self && self->onCompatibilityIssue) self->onCompatibilityIssue(decision);
  };
  hooks.onSessionEnd = [weak] {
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
    if (auto self = weak.lock()) self->detailFusionCoordinator_->noteAcknowledgement(generation, accepted);
  };
  hooks.onViewportChanged = [weak](std::uint64_t epoch) {
    if (auto self = weak.lock()) self->handleViewportChanged(epoch);
  };
  hooks.onInputReceipt = [weak](std::uint64_t hostProcessingMicros) {
    if (auto self = weak.lock()) self->noteInputReceipt(hostProcessingMicros);
  };
  receiver_->setHooks(std::move(hooks));
}

runtime::Task<wire::VeskWire_AppliedVideoProfile> WebRTCHostSession::answerVideoProfileIntent(
    std::weak_ptr<WebRTCHostSession> weak, wire::VeskWire_VideoProfileIntent request,
    std::optional<media::VideoViewport> viewport, std::optional<media::VideoReceiverLimits> limits) {
  const std::shared_ptr<WebRTCHostSession> self = weak.lock();
  if (!self) co_return makeAppliedVideoProfile(request, "host_session_unavailable");
  co_return co_await self->applyVideoProfileIntent(std::move(request), std::move(viewport), std::move(limits));
}

void WebRTCHostSession::onConnectionChange(PeerConnectionID id, PeerConnectionState state) {
  thread_.check();
  if (!connection_ || connection_->id() != id) return;
  handleConnectionState(state);
}

void WebRTCHostSession::onIceConnectionChange(PeerConnectionID id, platform::webrtc::IceConnectionState state) {
  thread_.check();
  if (!connection_ || connection_->id() != id) return;
  reportICEConnectionHealth(state);
}

void WebRTCHostSession::onIceCandidate(PeerConnectionID id, const platform::webrtc::IceCandidate& candidate) {
  thread_.check();
  if (!connection_ || connection_->id() != id) return;
  SignalingICECandidate message;
  message.candidate = candidate.candidate;
  message.sdpMid = candidate.sdpMid;
  message.sdpMLineIndex = candidate.sdpMLineIndex;
  spawn(sendLocalCandidate(connection_, std::move(message)));
}

void WebRTCHostSession::spawn(runtime::Task<void> task) {
  std::erase_if(detached_, [](const runtime::Task<void>& t) { return t.done(); });
  task.start(executor_);
  detached_.push_back(std::move(task));
}

void WebRTCHostSession::retire(runtime::Task<void>& task) {
  if (!task.valid()) return;
  task.cancel();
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
    privateAudioStartupTask_ = runPrivateAudioStartupPoll();
    privateAudioStartupTask_.start(executor_);
  }
}

runtime::Task<void> WebRTCHostSession::runPrivateAudioStartupPoll() {
  const std::stop_token token = co_await runtime::currentStopToken();
  while (!token.stop_requested()) {
    const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, kPrivateAudioPollInterval);
    if (slept == runtime::SleepOutcome::cancelled) {
      co_return;
    }
    if (token.stop_requested() || isStopping_) co_return;
    const media::SystemAudioCaptureLifecycle::State state = systemAudioLifecycle_.refresh();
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

  const bool active = media::isActive(state);
  if (systemAudioCaptureSwitch_) systemAudioCaptureSwitch_(active);
  systemAudioTrack_->setEnabled(active);
  if (!systemAudioSender_) return;
  platform::webrtc::RtpParameters parameters = systemAudioSender_->parameters();
  for (auto& encoding : parameters.encodings) {
    encoding.active = active;
    encoding.maxBitrateBps = kSystemAudioMaxBitrateBps;
    encoding.bitratePriority = 1.0;
    encoding.networkPriority = platform::webrtc::NetworkPriority::medium;
  }
  (void)systemAudioSender_->setParameters(parameters);
}

void WebRTCHostSession::handleCapabilities(wire::VeskCapabilities capabilities) {
  if (!capabilities.contains(wire::VeskCapabilities::systemAudio)) setSystemAudioEnabled(false);
  detailFusionCoordinator_->setPeerCapabilities(capabilities);
  if (!cursorObserver_) return;
  if (!capabilities.contains(wire::VeskCapabilities::cursorShape)) {
    cursorObserver_->stop();
    return;
  }
  std::weak_ptr<SessionControlReceiver> receiver = receiver_;
  cursorObserver_->start([receiver](const input::RemoteCursorSnapshot& snapshot) {
    auto held = receiver.lock();
    return held && held->sendCursorShape(snapshot);
  });
}

void WebRTCHostSession::syncDetailFusionPlan() {
  const bool retinaFlowActive = effectiveRetinaFlowAuthorityMode_ == media::FusionRetinaFlowMode::active &&
                                configuredRetinaFlowMediaMode_ == media::FusionRetinaFlowMode::active;
  detailFusionCoordinator_->updatePlan(capture_ ? capture_->currentPlan() : std::nullopt, detailViewportEpoch_,
                                       retinaFlowActive);
}

void WebRTCHostSession::announceDetailPlaneState(bool active, std::uint64_t generation, std::uint64_t viewportEpoch,
                                                 std::int64_t width, std::int64_t height, std::int64_t tileCount,
                                                 std::int64_t targetPixels, std::int64_t targetBytes,
                                                 const std::vector<media::DetailTileRegion>& tiles) {
  const auto narrow = [](std::int64_t value) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, 0xFFFF'FFFF));
  };
  wire::VeskWire_DetailPlaneState state;
  state.set_active(active);
  state.set_generation(generation);
  state.set_width_pixels(narrow(width));
  state.set_height_pixels(narrow(height));
  state.set_target_tile_count(narrow(tileCount));
  state.set_target_pixel_count(static_cast<std::uint64_t>(std::max<std::int64_t>(targetPixels, 0)));
  state.set_target_serialized_bytes(narrow(targetBytes));
  for (const media::DetailTileRegion& tile : tiles) {
    wire::VeskWire_DetailPlaneTile* added = state.add_target_tiles();
    added->set_x(narrow(tile.x));
    added->set_y(narrow(tile.y));
    added->set_width(narrow(tile.width));
    added->set_height(narrow(tile.height));
  }
  if (!receiver_->sendDetailPlaneState(state, viewportEpoch)) logger_.error("detail_plane_state_unsent=true");
}

}  // namespace vesk::host
