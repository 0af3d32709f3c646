/*
 * Drives one WebRTCHostSession for the model. Preparation stores the chosen display, and a start
 * refuses without one, then moves the model's request into the session's own form and maps a
 * session failure back to the model's. The session's hooks point at this driver from construction
 * until the destructor clears them. Stopping ends the session, whereas the host's disconnect runs
 * just the supplied action and leaves the session to a separate stop.
 */
#include "Vesk_Desktop_Host/sessiondriver/WebRTCSessionDriver.h"

#include <stop_token>
#include <utility>

#include "Vesk_Desktop_Host/session/adapters/DeviceIdentitySigner.h"

namespace vesk::host {

WebRTCSessionDriver::WebRTCSessionDriver(std::shared_ptr<WebRTCHostSession> session,
                                         std::shared_ptr<SessionCloud> cloud, DisplaySelector displays,
                                         HostDisconnect disconnect)
    : session_(std::move(session)),
      cloud_(std::move(cloud)),
      displays_(std::move(displays)),
      disconnect_(std::move(disconnect)) {
  // The session's hooks read the model's hooks when they fire, so that the model may set and
  // clear its own around each session.
  session_->onConnectionState = [this](platform::webrtc::PeerConnectionState state) {
    // With no model hook set, the state is dropped rather than kept for later.
    if (onConnectionState) onConnectionState(connectionState(state));
  };
  session_->onCompatibilityIssue = [this](wire::VeskPeerReleaseDecision decision) {
    if (onCompatibilityIssue) onCompatibilityIssue(decision);
  };
}

// The session is shared and may outlive the driver. Its hooks hold a bare pointer to this object,
// so they must be cleared before it goes.
WebRTCSessionDriver::~WebRTCSessionDriver() {
  session_->onConnectionState = nullptr;
  session_->onCompatibilityIssue = nullptr;
}

HostConnectionState WebRTCSessionDriver::connectionState(platform::webrtc::PeerConnectionState state) {
  using platform::webrtc::PeerConnectionState;
  switch (state) {
    case PeerConnectionState::new_: return HostConnectionState::new_;
    case PeerConnectionState::connecting: return HostConnectionState::connecting;
    case PeerConnectionState::connected: return HostConnectionState::connected;
    case PeerConnectionState::disconnected: return HostConnectionState::disconnected;
    case PeerConnectionState::failed: return HostConnectionState::failed;
    case PeerConnectionState::closed: return HostConnectionState::closed;
  }
  // Reached just for a value outside the enumerators, which counts as a failed connection. Leaving
  // out a default case lets the compiler warn when an enumerator is added.
  return HostConnectionState::failed;
}

// A superseded start becomes a cancellation, so the model can tell being overtaken from a real
// failure. A capture failure with domain "capture" and code 3 reads "capture failed domain=capture
// code=3".
HostSessionFailure WebRTCSessionDriver::failure(const SessionStartFailure& failure) {
  switch (failure.kind) {
    case SessionStartFailure::Kind::superseded: return HostSessionFailure::cancellation();
    case SessionStartFailure::Kind::captureFailed:
      return {HostSessionFailure::Kind::failed,
              "capture failed domain=" + failure.capture.domain + " code=" + std::to_string(failure.capture.code)};
    case SessionStartFailure::Kind::notConnected: break;
  }
  return {HostSessionFailure::Kind::failed, "no peer connection"};
}

runtime::Task<runtime::Result<bool, HostSessionFailure>> WebRTCSessionDriver::prepareDisplay(
    std::function<bool()> isCurrent) {
  // Cleared first, so that a cancelled preparation leaves no display from an earlier one for a
  // start to use.
  display_.reset();
  if (!isCurrent()) co_return runtime::fail(HostSessionFailure::cancellation());
  std::optional<SessionDisplay> chosen;
  if (displays_) {
    runtime::Task<std::optional<SessionDisplay>> selecting = displays_();
    chosen = co_await selecting;
  }
  const std::stop_token stop = co_await runtime::currentStopToken();
  // Choosing may suspend, and meanwhile this task may be asked to stop or a newer start may take
  // over. Both are checked again before the choice is stored.
  if (stop.stop_requested() || !isCurrent()) co_return runtime::fail(HostSessionFailure::cancellation());
  display_ = chosen;
  // Having no display is a successful answer of false, not an error; a missing selector gives the
  // same answer.
  co_return chosen.has_value();
}

runtime::Task<runtime::Result<void, HostSessionFailure>> WebRTCSessionDriver::start(HostSessionStart request) {
  // The display is copied and not used up, so a later start without a new preparation shares the
  // same one.
  if (!display_) co_return runtime::fail(HostSessionFailure{HostSessionFailure::Kind::failed, "no display prepared"});
  if (!request.identity) co_return runtime::fail(HostSessionFailure{HostSessionFailure::Kind::failed, "no device identity"});
  SessionStartRequest sessionRequest;
  sessionRequest.sessionID = request.sessionID;
  sessionRequest.display = *display_;
  // The request is the coroutine's own, taken by value, so its strings can be moved out.
  for (IceServer& server : request.iceServers) {
    sessionRequest.iceServers.push_back(
        platform::webrtc::IceServer{std::move(server.urls), std::move(server.username), std::move(server.credential)});
  }
  sessionRequest.signalingRequest.url = std::move(request.signalingRequest.url);
  sessionRequest.signalingRequest.headers = std::move(request.signalingRequest.headers);
  sessionRequest.signalingRequest.timeout = request.signalingRequest.timeout;
  // Moves the identity away, so the null check has to come earlier.
  sessionRequest.identity = std::make_shared<DeviceIdentitySigner>(std::move(request.identity));
  sessionRequest.api = cloud_;
  sessionRequest.features = request.features;
  sessionRequest.minimumPadBuild = request.minimumPadBuild;
  runtime::Task<WebRTCHostSession::StartResult> starting = session_->start(std::move(sessionRequest));
  const WebRTCHostSession::StartResult started = co_await starting;
  if (!started) co_return runtime::fail(failure(started.error()));
  co_return runtime::Result<void, HostSessionFailure>::success();
}

runtime::Task<void> WebRTCSessionDriver::stop() {
  runtime::Task<void> stopping = session_->stop();
  co_await stopping;
}

runtime::Task<void> WebRTCSessionDriver::disconnectByHost() {
  // Without a disconnect action there is nobody to tell, and the task finishes at once.
  if (!disconnect_) co_return;
  runtime::Task<void> telling = disconnect_();
  co_await telling;
}

}  // namespace vesk::host
