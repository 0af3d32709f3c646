#include "Vesk_Desktop_Host/session/SessionConnectionHealth.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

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

SessionConnectionHealth::SessionConnectionHealth(runtime::Executor& executor, Host& host,
                                                 std::shared_ptr<SessionWakeObserver> wakeObserver)
    : executor_(executor), host_(host), wakeObserver_(std::move(wakeObserver)) {}

SessionConnectionHealth::~SessionConnectionHealth() { dropTasks(); }

void SessionConnectionHealth::dropTasks() {
  turnRefreshTask_.reset();
  recoveryTask_.reset();
  recoveryDeadlineTask_.reset();
  connectionTimeoutTask_.reset();
  captureRecoveryTask_.reset();
  wakeRecoveryTask_.reset();
  if (wakeObserver_) wakeObserver_->stop();
}

void SessionConnectionHealth::beginSession() {
  host_.retireTask(recoveryDeadlineTask_);
  turnRefreshFailureCount_ = 0;
  recovery_.reset();
  connectedOnce_ = false;
  connectionCut_ = false;
}

void SessionConnectionHealth::noteFirstSignalingSocket() { signalingRecoveryGeneration_ = recoveryGeneration_; }

void SessionConnectionHealth::armConnectionTimeout(std::weak_ptr<PeerConnection> connection) {
  host_.retireTask(connectionTimeoutTask_);
  connectionTimeoutTask_ = runConnectionTimeout(std::move(connection));
  connectionTimeoutTask_.start(executor_);
}

void SessionConnectionHealth::endRecovery() {
  host_.retireTask(turnRefreshTask_);
  host_.retireTask(recoveryTask_);
  host_.retireTask(recoveryDeadlineTask_);
  host_.retireTask(connectionTimeoutTask_);
}

void SessionConnectionHealth::forgetConnection() {
  connectedOnce_ = false;
  connectionCut_ = false;
}

void SessionConnectionHealth::handleConnectionState(PeerConnectionState state) {
  thread_.check();
  switch (state) {
    case PeerConnectionState::connected:
      host_.reportSessionHealth(FusionSessionHealth::connected);
      host_.retireTask(recoveryDeadlineTask_);
      host_.retireTask(connectionTimeoutTask_);
      // Only the counters matter here; the answer is always to resume media.
      (void)recovery_.actions(NetworkTransition::connected(session::ConnectionRoute::direct));
      // Its first sample also gives a still screen's picture again (SessionStatistics).
      host_.startStatistics();
      if (connectionCut_) resumeVideoAfterCut();
      connectedOnce_ = true;
      connectionCut_ = false;
      break;
    case PeerConnectionState::failed:
      connectionCut_ = connectedOnce_;
      host_.reportSessionHealth(FusionSessionHealth::degraded);
      host_.stopStatistics();
      // Keys and buttons held by a tablet that cannot be heard any more would stay down.
      host_.releaseAllInputs();
      requestConnectionRecovery(NetworkTransition::iceFailed());
      armRecoveryDeadline();
      break;
    case PeerConnectionState::closed:
      host_.reportSessionHealth(FusionSessionHealth::degraded);
      host_.stopStatistics();
      host_.releaseAllInputs();
      host_.retireTask(recoveryDeadlineTask_);
      break;
    case PeerConnectionState::disconnected:
      connectionCut_ = connectedOnce_;
      host_.reportSessionHealth(FusionSessionHealth::recovering);
      // Statistics go on: a disconnection often heals by itself.
      host_.releaseAllInputs();
      requestConnectionRecovery(NetworkTransition::iceDisconnected());
      armRecoveryDeadline();
      break;
    case PeerConnectionState::new_:
    case PeerConnectionState::connecting:
      host_.reportSessionHealth(FusionSessionHealth::recovering);
      break;
  }
}

// Frames sent while the connection was cut are lost, and the tablet decodes nothing more until a
// key frame comes: asked for by the tablet, that takes its loss detection, retransmission
// requests and a round trip. The host knows first. The last picture is given again so that a
// still screen, which makes no next frame, sends the key frame now.
void SessionConnectionHealth::resumeVideoAfterCut() { host_.sendKeyFrameNow(); }

void SessionConnectionHealth::reportICEConnectionHealth(IceConnectionState state) {
  thread_.check();
  switch (state) {
    case IceConnectionState::connected:
    case IceConnectionState::completed:
      host_.reportSessionHealth(FusionSessionHealth::connected);
      return;
    case IceConnectionState::failed:
    case IceConnectionState::closed:
      host_.reportSessionHealth(FusionSessionHealth::degraded);
      return;
    case IceConnectionState::new_:
    case IceConnectionState::checking:
    case IceConnectionState::disconnected:
      host_.reportSessionHealth(FusionSessionHealth::recovering);
      return;
  }
}

void SessionConnectionHealth::noteRouteConnected(session::ConnectionRoute route) {
  thread_.check();
  (void)recovery_.actions(NetworkTransition::connected(route));
}

void SessionConnectionHealth::requestConnectionRecovery(NetworkTransition transition) {
  thread_.check();
  if (host_.sessionStopping()) return;
  host_.connectionRecoveryRequested();
  host_.reportSessionHealth(FusionSessionHealth::recovering);
  host_.retireTask(recoveryTask_);
  recoveryTask_ = performRecoveryActions(transition, ++recoveryGeneration_);
  recoveryTask_.start(executor_);
}

// The steps run in a fixed order, each at most once. A newer request that replaces this one only
// cuts its waits short (a refresh cut short counts as a failed one) and the remaining steps
// still run, as the controller counted them, except that a reconnection never replaces the socket
// of a newer recovery. A stop ends the recovery after its wait: nothing may act on a stopped
// session or on the session started after it.
runtime::Task<void> SessionConnectionHealth::performRecoveryActions(NetworkTransition transition,
                                                                    std::uint64_t recoveryGeneration) {
  const std::uint64_t generation = host_.sessionGeneration();
  const auto ended = [this, generation] { return host_.sessionStopping() || generation != host_.sessionGeneration(); };
  const std::span<const RecoveryAction> actions = recovery_.actions(transition);
  if (ended()) co_return;
  if (contains(actions, RecoveryAction::Kind::refreshTurnCredentials)) {
    const bool refreshed = co_await refreshTURNCredentials(contains(actions, RecoveryAction::Kind::restartICE));
    if (ended()) co_return;
    noteTURNRefreshOutcome(refreshed);
  } else if (contains(actions, RecoveryAction::Kind::restartICE)) {
    if (host_.sessionConnection()) host_.sessionConnection()->restartIce();
    (void)co_await host_.sendOffer();
    if (ended()) co_return;
  }
  if (contains(actions, RecoveryAction::Kind::reconnectSignaling)) reconnectSignaling(recoveryGeneration);
  if (contains(actions, RecoveryAction::Kind::fail) && host_.sessionConnection()) host_.sessionConnection()->close();
}

void SessionConnectionHealth::reconnectSignaling(std::uint64_t recoveryGeneration) {
  const std::shared_ptr<SessionCloud> cloud = host_.sessionCloud();
  const std::optional<runtime::Uuid> sessionID = host_.sessionID();
  if (!cloud || !sessionID || host_.sessionStopping()) return;
  // A recovery that a newer one replaced while it waited comes here late: the newer one's socket
  // is the one the tablet now talks to, and replacing it would throw that exchange away.
  if (recoveryGeneration < signalingRecoveryGeneration_) return;
  signalingRecoveryGeneration_ = recoveryGeneration;
  host_.endSignalingLoop();
  auto request = cloud->webSocketRequest("/v1/sessions/" + sessionID->uppercaseString() + "/ws");
  if (!request) {
    requestConnectionRecovery(NetworkTransition::retryTimerFired());
    return;
  }
  host_.connectSignaling(*request);
}

void SessionConnectionHealth::armRecoveryDeadline() {
  // The first deadline since the last connected or closed state stands.
  if (recoveryDeadlineTask_.valid() || host_.sessionStopping()) return;
  recoveryDeadlineTask_ = runRecoveryDeadline();
  recoveryDeadlineTask_.start(executor_);
}

runtime::Task<void> SessionConnectionHealth::runRecoveryDeadline() {
  const std::stop_token token = co_await runtime::currentStopToken();
  const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, kRecoveryDeadline);
  if (slept == runtime::SleepOutcome::cancelled) co_return;
  if (token.stop_requested() || host_.sessionStopping()) co_return;
  const std::shared_ptr<PeerConnection>& connection = host_.sessionConnection();
  if (connection && connection->connectionState() == PeerConnectionState::connected) co_return;
  co_await host_.closeSession();
}

runtime::Task<void> SessionConnectionHealth::runConnectionTimeout(std::weak_ptr<PeerConnection> connection) {
  const std::stop_token token = co_await runtime::currentStopToken();
  // A failed wait falls through to the checks.
  (void)co_await runtime::sleepFor(executor_, kConnectionTimeout);
  if (token.stop_requested() || host_.sessionStopping()) co_return;
  if (auto current = connection.lock(); current && current->connectionState() == PeerConnectionState::connected) {
    co_return;
  }
  co_await host_.closeSession();
}

void SessionConnectionHealth::scheduleTURNRefresh(double delaySeconds) {
  thread_.check();
  host_.retireTask(turnRefreshTask_);
  if (host_.sessionStopping()) return;
  turnRefreshTask_ = runTURNRefresh(delaySeconds);
  turnRefreshTask_.start(executor_);
}

runtime::Task<void> SessionConnectionHealth::runTURNRefresh(double delaySeconds) {
  const std::stop_token token = co_await runtime::currentStopToken();
  const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, seconds(delaySeconds));
  if (slept == runtime::SleepOutcome::cancelled) co_return;
  if (token.stop_requested() || host_.sessionStopping()) co_return;
  const bool refreshed = co_await refreshTURNCredentials(true);
  // A refresh cancelled or stopped under way neither counts nor schedules a successor.
  if (token.stop_requested() || host_.sessionStopping()) co_return;
  noteTURNRefreshOutcome(refreshed);
}

void SessionConnectionHealth::noteTURNRefreshOutcome(bool refreshed) {
  if (refreshed) {
    turnRefreshFailureCount_ = 0;
    scheduleTURNRefresh(kTURNRefreshSeconds);
  } else {
    ++turnRefreshFailureCount_;
    scheduleTURNRefresh(session::TURNRefreshSchedule::retryDelay(turnRefreshFailureCount_));
  }
}

runtime::Task<bool> SessionConnectionHealth::refreshTURNCredentials(bool restartICE) {
  std::shared_ptr<SessionCloud> api = host_.sessionCloud();
  std::shared_ptr<PeerConnection> connection = host_.sessionConnection();
  if (!api || !connection) co_return false;
  const std::uint64_t asked = ++turnCredentialsAsked_;
  runtime::Result<std::vector<platform::webrtc::IceServer>, std::string> servers =
      co_await api->requestTURNCredentials(host_.sessionID());
  if (!servers) co_return false;
  // Never acts on a peer connection other than the current one, nor on a stopped session. A
  // reply that came although a newer recovery replaced this one is still good: dropping it would
  // count a failure and ask again (with another ICE restart and offer) a few seconds later.
  if (host_.sessionStopping() || host_.sessionConnection() != connection) co_return false;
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
    (void)co_await host_.sendOffer();
  }
  co_return true;
}

void SessionConnectionHealth::installWorkspaceRecoveryObservers() {
  thread_.check();
  removeWorkspaceRecoveryObservers();
  if (!wakeObserver_) return;
  runtime::Result<void, std::string> started =
      wakeObserver_->start([this, alive = host_.sessionLifetime()](std::string event) {
        const std::shared_ptr<void> held = alive.lock();
        if (!held || host_.sessionStopping()) return;
        // A burst of wakes (the computer resuming, then its session becoming active) is one
        // check, 0.25 s after the last of them.
        host_.retireTask(wakeRecoveryTask_);
        wakeRecoveryTask_ = runWakeRecovery(std::move(event), host_.sessionGeneration());
        wakeRecoveryTask_.start(executor_);
      });
  // The session runs on without it: only a capture that a wake stopped goes unnoticed.
  if (!started) logger_.notice("media_wake_events_unavailable reason=%{public}s", started.error());
}

void SessionConnectionHealth::removeWorkspaceRecoveryObservers() {
  if (wakeObserver_) wakeObserver_->stop();
  host_.retireTask(wakeRecoveryTask_);
}

runtime::Task<void> SessionConnectionHealth::runWakeRecovery(std::string reason, std::uint64_t generation) {
  const std::stop_token token = co_await runtime::currentStopToken();
  const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, kWakeRecoveryDelay);
  if (slept == runtime::SleepOutcome::cancelled) co_return;
  if (token.stop_requested() || host_.sessionStopping() || generation != host_.sessionGeneration()) co_return;
  requestMediaRecovery(std::move(reason), std::nullopt, 0);
}

void SessionConnectionHealth::requestMediaRecovery(std::string reason, std::optional<std::string> domain,
                                                   std::int64_t code) {
  thread_.check();
  // One recovery at a time; what arrives meanwhile is covered by the one that runs.
  if (host_.sessionStopping() || !host_.sessionCapture() || captureRecoveryRunning()) return;
  if (domain) {
    logger_.error("media_recovery_requested reason=%{public}s domain=%{public}s code=%ld", reason, *domain, code);
  } else {
    logger_.notice("media_recovery_requested reason=%{public}s", reason);
  }
  captureRecoveryTask_ = runCaptureRecovery();
  captureRecoveryTask_.start(executor_);
}

runtime::Task<void> SessionConnectionHealth::runCaptureRecovery() {
  const std::stop_token token = co_await runtime::currentStopToken();
  const std::uint64_t generation = host_.sessionGeneration();
  CaptureBridge* const bridge = host_.sessionCapture();
  // The stop that ends the session waits for this task before it stops the capture, so the
  // bridge lives as long as the session still holds it.
  const auto ended = [this, &token, generation, bridge] {
    return token.stop_requested() || host_.sessionStopping() || generation != host_.sessionGeneration() ||
           host_.sessionCapture() != bridge;
  };
  for (std::int64_t attempt = 1;; ++attempt) {
    if (ended()) co_return;
    runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restarting = host_.restartCapture();
    const runtime::Result<void, ScreenCaptureFailure> restarted = co_await restarting;
    if (restarted) {
      logger_.notice("media_recovery_succeeded attempt=%ld", attempt);
      co_return;
    }
    logger_.error("media_recovery_failed attempt=%ld domain=%{public}s code=%ld", attempt, restarted.error().domain,
                  restarted.error().code);
    if (attempt == 2) break;
    // A wait cut short by a stop counts as elapsed; the check above then ends the recovery.
    (void)co_await runtime::sleepFor(executor_, kCaptureRestartSpacing);
  }
  if (ended()) co_return;
  // The capture cannot be brought back from here: renegotiating lets the tablet rebuild its
  // media path.
  if (host_.sessionConnection()) host_.sessionConnection()->restartIce();
  (void)co_await host_.sendOffer();
}

runtime::Task<void> SessionConnectionHealth::endCaptureRecovery() {
  if (!captureRecoveryTask_.valid()) co_return;
  captureRecoveryTask_.cancel();
  if (captureRecoveryTask_.started() && !captureRecoveryTask_.done()) co_await captureRecoveryTask_.join();
  captureRecoveryTask_ = {};
}

}  // namespace vesk::host
