/*
 * Reports the course of a session run to an optional observer: start, failed attempt, statistics
 * samples, recovery requests and stop. beginRunObservation comes first, because it makes the
 * observer that the other calls use; without one they do nothing. endRunObservation reports the
 * end and lets the observer go.
 */
#include <utility>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

namespace vesk::host {

using platform::webrtc::DataChannelState;
using platform::webrtc::PeerConnectionState;
using platform::webrtc::WebRTCSessionStats;

namespace {

// A channel that does not exist counts as not open.
bool isOpen(const std::shared_ptr<platform::webrtc::DataChannel>& channel) {
  return channel && channel->state() == DataChannelState::open;
}

}  // namespace

std::uint64_t WebRTCHostSession::uptimeMicros() const { return executor_.nowMicros(); }

void WebRTCHostSession::beginRunObservation() {
  // A new attempt replaces any earlier observer; without a factory the run goes unobserved.
  runObserver_ = runObserverFactory_ ? runObserverFactory_() : nullptr;
  if (runObserver_) runObserver_->attemptStarted(uptimeMicros());
}

void WebRTCHostSession::observeAttemptFailed() {
  if (runObserver_) runObserver_->attemptFailed(uptimeMicros());
}

void WebRTCHostSession::observeRunSample(const WebRTCSessionStats& sample) {
  if (!runObserver_) return;
  // The observer may go while its calls run; this sample keeps it.
  const std::shared_ptr<SessionRunObserver> observer = runObserver_;
  SessionMediaCondition condition;
  if (capture_) {
    // The profile stays at its default when there is no capture or no current plan.
    if (auto plan = capture_->currentPlan()) condition.planProfile = plan->profile;
  }
  condition.configurationGeneration = quality_.configurationGeneration();
  condition.fastLane = quality_.enabledFeatures().contains(media::FusionFeatures::fastLane);
  condition.retinaFlowMode = quality_.configuredMediaMode();
  condition.thermalLevel = quality_.currentThermalState();
  condition.connected = connection_ && connection_->connectionState() == PeerConnectionState::connected;
  condition.controlChannelsOpen = isOpen(fastChannel_) && isOpen(reliableChannel_);
  observer->statisticsSampled(sample, condition, uptimeMicros());
}

void WebRTCHostSession::onRecoveryRequested() {
  if (runObserver_) runObserver_->recoveryRequested(uptimeMicros());
}

void WebRTCHostSession::observeStopStarted() {
  if (runObserver_) runObserver_->stopStarted();
}

void WebRTCHostSession::endRunObservation() {
  if (!runObserver_) return;
  // Taken out of the member before the last call, so a call back into the session during stopped()
  // finds no observer, while the local pointer keeps it alive.
  const std::shared_ptr<SessionRunObserver> observer = std::move(runObserver_);
  runObserver_.reset();
  observer->stopped(uptimeMicros());
}

}  // namespace vesk::host
