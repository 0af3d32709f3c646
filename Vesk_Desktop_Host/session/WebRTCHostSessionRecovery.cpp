/*
 * Hands the session's recovery, signaling, input, statistics and key-frame requests to the members
 * that carry them out. Only the signaling connection keeps something here: the request it was made
 * with, and the task that reads events until it is retired.
 */
#include <utility>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

namespace vesk::host {

using media::FusionSessionHealth;

void WebRTCHostSession::requestConnectionRecovery(session::NetworkTransition transition) {
  connectionHealth_.requestConnectionRecovery(transition);
}

void WebRTCHostSession::scheduleTURNRefresh(double delaySeconds) { connectionHealth_.scheduleTURNRefresh(delaySeconds); }

void WebRTCHostSession::requestMediaRecovery(std::string reason, std::optional<std::string> domain,
                                             std::int64_t code) {
  connectionHealth_.requestMediaRecovery(std::move(reason), std::move(domain), code);
}

void WebRTCHostSession::endSignalingLoop() { retire(signalingTask_); }

void WebRTCHostSession::connectSignaling(platform::http::HttpRequest request) {
  signalingRequest_ = request;
  signaling_->connect(request);
  // The channel is connected before the loop starts, since the loop goes straight to waiting for
  // an event on it.
  signalingTask_ = runSignalingLoop();
  signalingTask_.start(executor_);
}

void WebRTCHostSession::connectionRecoveryRequested() { onRecoveryRequested(); }

void WebRTCHostSession::stopStatistics() { statistics_.stop(); }

void WebRTCHostSession::releaseAllInputs() { receiver_->releaseAllInputs(); }

// The request comes before the repeated frame, so that frame follows it and no new capture has to
// be awaited.
void WebRTCHostSession::sendKeyFrameNow() {
  factory_->requestKeyFrame();
  videoSource_->repeatLastFrame();
}

}  // namespace vesk::host
