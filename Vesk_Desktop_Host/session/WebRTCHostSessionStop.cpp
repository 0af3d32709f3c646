#include <utility>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"

namespace vesk::host {

runtime::Task<void> WebRTCHostSession::stop() {
  thread_.check();
  isStopping_ = true;
  if (!stopInFlight() && !startInFlight() && !needsTeardown_) co_return;
  // Every stop that finds work overtakes any start queued or in flight, even one queued behind a
  // running stop: it gives up at its next wait. Nothing new may start from here on.
  ++operationGeneration_;
  if (startInFlight() || !stopInFlight()) {
    runtime::Task<void> overtakenStart;
    if (startInFlight()) {
      startTask_.cancel();
      overtakenStart = std::move(startTask_);
    }
    // A running stop is handed on, never dropped: the new one waits for it, then for the start,
    // and tears down what the start had built.
    runtime::Task<void> previousStop = std::move(stopTask_);
    stopTask_ = runStop(std::move(previousStop), std::move(overtakenStart));
    stopTask_.start(executor_);
  }
  // Not ended by the caller's cancellation: a stop always runs to its end.
  co_await stopTask_.join();
}

runtime::Task<void> WebRTCHostSession::runStop(runtime::Task<void> previousStop, runtime::Task<void> overtakenStart) {
  if (previousStop.started() && !previousStop.done()) co_await previousStop.join();
  if (overtakenStart.started() && !overtakenStart.done()) co_await overtakenStart.join();
  if (!needsTeardown_) co_return;
  co_await teardown();
}

runtime::Task<void> WebRTCHostSession::teardown() {
  isStopping_ = true;
  observeStopStarted();
  // First what could start new work.
  setSystemAudioEnabled(false);
  runtime::Task<DisplaySizingStatus> restoringSizing = displaySizing_->restore();
  const DisplaySizingStatus restored = co_await restoringSizing;
  if (restored == DisplaySizingStatus::restoreFailed) logger_.error("display_sizing_restore_failed");
  runtime::Task<void> stoppingQuality = quality_.stop();
  co_await stoppingQuality;
  quality_.endSession();

  // Then the connection's tasks and the receiver. Cancelled tasks run on to their end without
  // acting, so a task that awaits this stop still reports after it.
  retire(signalingTask_);
  pathObserver_->stop();
  connectionHealth_.removeWorkspaceRecoveryObservers();
  if (cursorObserver_) cursorObserver_->stop();
  connectionHealth_.endRecovery();
  statistics_.stop();
  co_await receiver_->reset();

  // Then the signaling socket, the capture and the peer connection.
  signaling_->close();
  // A media recovery still restarting the capture ends before the capture goes away; the closed
  // socket cuts short an offer it may be sending.
  co_await connectionHealth_.endCaptureRecovery();
  co_await videoProfile_.endDisplayFollow();
  if (capture_) {
    co_await capture_->stop();
    capture_.reset();
    videoSource_->forgetLastFrame();
  }
  videoSender_.reset();
  systemAudioSender_.reset();
  videoProfile_.releaseDisplay();
  if (connection_) {
    connection_->close();
    connection_.reset();
  }
  statistics_.endSession();
  connectionHealth_.forgetConnection();
  endRunObservation();
  fastChannel_.reset();
  reliableChannel_.reset();
  signalingRequest_.reset();
  awaitingAnswer_ = false;
  heldRemoteCandidates_.clear();
  needsTeardown_ = false;
}

runtime::Task<void> WebRTCHostSession::stopAndReportClosed(bool skipWhenStopping) {
  if (skipWhenStopping && isStopping_) co_return;
  co_await stop();
  reportClosed();
}

void WebRTCHostSession::handleControlTransportTerminal(std::string label) {
  spawn([](WebRTCHostSession* self, std::string label) -> runtime::Task<void> {
    if (self->isStopping_) co_return;
    self->logger_.error("control_transport_terminal label=%{public}s", label);
    co_await self->stopAndReportClosed(false);
  }(this, std::move(label)));
}

}  // namespace vesk::host
