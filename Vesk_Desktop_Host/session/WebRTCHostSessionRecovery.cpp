#include <algorithm>
#include <span>
#include <utility>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "core/runtime/Sleep.h"
#include "core/session/connection/TURNLease.h"

namespace vesk::host {

using media::FusionSessionHealth;
using platform::webrtc::IceConnectionState;
using platform::webrtc::PeerConnection;
using platform::webrtc::PeerConnectionState;
using session::NetworkTransition;
using session::RecoveryAction;

namespace {

bool contains(std::span<const RecoveryAction> actions, RecoveryAction::Kind kind) {
  return std::any_of(actions.begin(), actions.end(), [kind](const RecoveryAction& a) { return a.kind() == kind; });
}

std::chrono::microseconds seconds(double value) {
  return std::chrono::microseconds(static_cast<std::int64_t>(value * 1'000'000));
}

}  // namespace

void WebRTCHostSession::handleConnectionState(PeerConnectionState state) {
  detailFusionCoordinator_->setSessionConnected(state == PeerConnectionState::connected);
  switch (state) {
    case PeerConnectionState::connected:
      reportSessionHealth(FusionSessionHealth::connected);
      retire(recoveryDeadlineTask_);
      retire(connectionTimeoutTask_);
      // Only the counters matter here; the answer is always to resume media.
      (void)recovery_.actions(NetworkTransition::connected(session::ConnectionRoute::direct));
      // Its first sample also gives a still screen's picture again (see `SessionStatistics::handleSample`).
      startStatistics();
      if (connectionCut_) resumeVideoAfterCut();
      connectedOnce_ = true;
      connectionCut_ = false;
      break;
    case PeerConnectionState::failed:
      connectionCut_ = connectedOnce_;
      reportSessionHealth(FusionSessionHealth::degraded);
      stopStatistics();
      // Keys and buttons held by a tablet that cannot be heard any more would stay down.
      receiver_->releaseAllInputs();
      requestConnectionRecovery(NetworkTransition::iceFailed());
      armRecoveryDeadline();
      break;
    case PeerConnectionState::closed:
      reportSessionHealth(FusionSessionHealth::degraded);
      stopStatistics();
      receiver_->releaseAllInputs();
      retire(recoveryDeadlineTask_);
      break;
    case PeerConnectionState::disconnected:
      connectionCut_ = connectedOnce_;
      reportSessionHealth(FusionSessionHealth::recovering);
      // Statistics go on: a disconnection often heals by itself.
      receiver_->releaseAllInputs();
      requestConnectionRecovery(NetworkTransition::iceDisconnected());
      armRecoveryDeadline();
      break;
    case PeerConnectionState::new_:
    case PeerConnectionState::connecting:
      reportSessionHealth(FusionSessionHealth::recovering);
      break;
  }
  if (onConnectionState) onConnectionState(state);
}

// Frames sent while the connection was cut are lost, and the tablet decodes nothing more until a
// key frame comes: asked for by the tablet, that takes its loss detection, retransmission
// requests and a round trip. The host knows first. The last picture is given again so that a
// still screen, which makes no next frame, sends the key frame now.
void WebRTCHostSession::resumeVideoAfterCut() {
  factory_->requestKeyFrame();
  videoSource_->repeatLastFrame();
}

void WebRTCHostSession::reportICEConnectionHealth(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::connected:
    case IceConnectionState::completed:
      reportSessionHealth(FusionSessionHealth::connected);
      return;
    case IceConnectionState::failed:
    case IceConnectionState::closed:
      reportSessionHealth(FusionSessionHealth::degraded);
      return;
    case IceConnectionState::new_:
    case IceConnectionState::checking:
    case IceConnectionState::disconnected:
      reportSessionHealth(FusionSessionHealth::recovering);
      return;
  }
}

void WebRTCHostSession::reportSessionHealth(FusionSessionHealth health) {
  if (adaptiveFusionLifecycleGeneration_ == 0) return;
  // The report carries the run it was made for: one that arrives after adaptive fusion restarted
  // is dropped by the coordinator.
  const std::uint64_t generation = adaptiveFusionLifecycleGeneration_;
  std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
  executor_.post([weak, health, generation] {
    if (auto self = weak.lock()) self->adaptiveFusionCoordinator_->observeSessionHealth(health, generation);
  });
}

void WebRTCHostSession::requestConnectionRecovery(NetworkTransition transition) {
  thread_.check();
  if (isStopping_) return;
  onRecoveryRequested();
  reportSessionHealth(FusionSessionHealth::recovering);
  retire(recoveryTask_);
  recoveryTask_ = performRecoveryActions(transition, ++recoveryGeneration_);
  recoveryTask_.start(executor_);
}

// The steps run in a fixed order, each at most once. A newer request that replaces this one only
// cuts its waits short (a refresh cut short counts as a failed one) and the remaining steps
// still run, as the controller counted them, except that a reconnection never replaces the socket
// of a newer recovery. A stop ends the recovery after its wait: nothing may act on a stopped
// session or on the session started after it.
runtime::Task<void> WebRTCHostSession::performRecoveryActions(NetworkTransition transition,
                                                              std::uint64_t recoveryGeneration) {
  const std::uint64_t generation = operationGeneration_;
  const auto ended = [this, generation] { return isStopping_ || generation != operationGeneration_; };
  const std::span<const RecoveryAction> actions = recovery_.actions(transition);
  if (ended()) co_return;
  if (contains(actions, RecoveryAction::Kind::refreshTurnCredentials)) {
    const bool refreshed = co_await refreshTURNCredentials(contains(actions, RecoveryAction::Kind::restartICE));
    if (ended()) co_return;
    noteTURNRefreshOutcome(refreshed);
  } else if (contains(actions, RecoveryAction::Kind::restartICE)) {
    if (connection_) connection_->restartIce();
    (void)co_await sendOffer();
    if (ended()) co_return;
  }
  if (contains(actions, RecoveryAction::Kind::reconnectSignaling)) reconnectSignaling(recoveryGeneration);
  if (contains(actions, RecoveryAction::Kind::fail) && connection_) connection_->close();
}

void WebRTCHostSession::reconnectSignaling(std::uint64_t recoveryGeneration) {
  if (!api_ || !sessionID_ || isStopping_) return;
  // A recovery that a newer one replaced while it waited comes here late: the newer one's socket
  // is the one the tablet now talks to, and replacing it would throw that exchange away.
  if (recoveryGeneration < signalingRecoveryGeneration_) return;
  signalingRecoveryGeneration_ = recoveryGeneration;
  retire(signalingTask_);
  auto request = api_->webSocketRequest("/v1/sessions/" + sessionID_->uppercaseString() + "/ws");
  if (!request) {
    requestConnectionRecovery(NetworkTransition::retryTimerFired());
    return;
  }
  signalingRequest_ = *request;
  signaling_->connect(*request);
  signalingTask_ = runSignalingLoop();
  signalingTask_.start(executor_);
}

void WebRTCHostSession::armRecoveryDeadline() {
  // The first deadline since the last connected or closed state stands.
  if (recoveryDeadlineTask_.valid() || isStopping_) return;
  recoveryDeadlineTask_ = runRecoveryDeadline();
  recoveryDeadlineTask_.start(executor_);
}

runtime::Task<void> WebRTCHostSession::runRecoveryDeadline() {
  const std::stop_token token = co_await runtime::currentStopToken();
  const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, kRecoveryDeadline);
  if (slept == runtime::SleepOutcome::cancelled) co_return;
  if (token.stop_requested() || isStopping_) co_return;
  if (connection_ && connection_->connectionState() == PeerConnectionState::connected) co_return;
  co_await stop();
  reportClosed();
}

runtime::Task<void> WebRTCHostSession::runConnectionTimeout(std::weak_ptr<PeerConnection> connection) {
  const std::stop_token token = co_await runtime::currentStopToken();
  // A failed wait falls through to the checks.
  (void)co_await runtime::sleepFor(executor_, kConnectionTimeout);
  if (token.stop_requested() || isStopping_) co_return;
  if (auto current = connection.lock(); current && current->connectionState() == PeerConnectionState::connected) {
    co_return;
  }
  co_await stop();
  reportClosed();
}

void WebRTCHostSession::scheduleTURNRefresh(double delaySeconds) {
  thread_.check();
  retire(turnRefreshTask_);
  if (isStopping_) return;
  turnRefreshTask_ = runTURNRefresh(delaySeconds);
  turnRefreshTask_.start(executor_);
}

runtime::Task<void> WebRTCHostSession::runTURNRefresh(double delaySeconds) {
  const std::stop_token token = co_await runtime::currentStopToken();
  const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, seconds(delaySeconds));
  if (slept == runtime::SleepOutcome::cancelled) co_return;
  if (token.stop_requested() || isStopping_) co_return;
  const bool refreshed = co_await refreshTURNCredentials(true);
  // A refresh cancelled or stopped under way neither counts nor schedules a successor.
  if (token.stop_requested() || isStopping_) co_return;
  noteTURNRefreshOutcome(refreshed);
}

void WebRTCHostSession::noteTURNRefreshOutcome(bool refreshed) {
  if (refreshed) {
    turnRefreshFailureCount_ = 0;
    scheduleTURNRefresh(kTURNRefreshSeconds);
  } else {
    ++turnRefreshFailureCount_;
    scheduleTURNRefresh(session::TURNRefreshSchedule::retryDelay(turnRefreshFailureCount_));
  }
}

runtime::Task<bool> WebRTCHostSession::refreshTURNCredentials(bool restartICE) {
  if (!api_ || !connection_) co_return false;
  std::shared_ptr<PeerConnection> connection = connection_;
  std::shared_ptr<SessionCloud> api = api_;
  const std::uint64_t asked = ++turnCredentialsAsked_;
  runtime::Result<std::vector<platform::webrtc::IceServer>, std::string> servers =
      co_await api->requestTURNCredentials(sessionID_);
  if (!servers) co_return false;
  // Never acts on a peer connection other than the current one, nor on a stopped session. A
  // reply that came although a newer recovery replaced this one is still good: dropping it would
  // count a failure and ask again (with another ICE restart and offer) a few seconds later.
  if (isStopping_ || connection_ != connection) co_return false;
  // Unless a request made after this one has been answered and installed already: its
  // credentials are the newer ones and its ICE restart has been made, so this reply is let go
  // and the refresh counts as done.
  if (asked < turnCredentialsInstalled_) co_return true;
  platform::webrtc::PeerConnectionConfiguration configuration = connection->configuration();
  configuration.iceServers = std::move(servers).value();
  if (!connection->setConfiguration(configuration)) co_return false;
  turnCredentialsInstalled_ = asked;
  if (restartICE) {
    connection->restartIce();
    // A failed offer does not undo the refresh.
    (void)co_await sendOffer();
  }
  co_return true;
}

void WebRTCHostSession::installWorkspaceRecoveryObservers() {
  removeWorkspaceRecoveryObservers();
  if (!wakeObserver_) return;
  std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
  runtime::Result<void, std::string> started = wakeObserver_->start([weak](std::string event) {
    auto self = weak.lock();
    if (!self || self->isStopping_) return;
    // A burst of wakes (the computer resuming, then its session becoming active) is one check,
    // 0.25 s after the last of them.
    self->retire(self->wakeRecoveryTask_);
    self->wakeRecoveryTask_ = self->runWakeRecovery(std::move(event), self->operationGeneration_);
    self->wakeRecoveryTask_.start(self->executor_);
  });
  // The session runs on without it: only a capture that a wake stopped goes unnoticed.
  if (!started) logger_.notice("media_wake_events_unavailable reason=%{public}s", started.error());
}

void WebRTCHostSession::removeWorkspaceRecoveryObservers() {
  if (wakeObserver_) wakeObserver_->stop();
  retire(wakeRecoveryTask_);
}

runtime::Task<void> WebRTCHostSession::runWakeRecovery(std::string reason, std::uint64_t generation) {
  const std::stop_token token = co_await runtime::currentStopToken();
  const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, kWakeRecoveryDelay);
  if (slept == runtime::SleepOutcome::cancelled) co_return;
  if (token.stop_requested() || isStopping_ || generation != operationGeneration_) co_return;
  requestMediaRecovery(std::move(reason), std::nullopt, 0);
}

}  // namespace vesk::host
