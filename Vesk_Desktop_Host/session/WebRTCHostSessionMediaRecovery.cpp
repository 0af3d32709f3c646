#include <utility>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {

void WebRTCHostSession::requestMediaRecovery(std::string reason, std::optional<std::string> domain,
                                             std::int64_t code) {
  thread_.check();
  // One recovery at a time; what arrives meanwhile is covered by the one that runs.
  if (isStopping_ || !capture_ || captureRecoveryRunning()) return;
  if (domain) {
    logger_.error("media_recovery_requested reason=%{public}s domain=%{public}s code=%ld", reason, *domain, code);
  } else {
    logger_.notice("media_recovery_requested reason=%{public}s", reason);
  }
  captureRecoveryTask_ = runCaptureRecovery();
  captureRecoveryTask_.start(executor_);
}

runtime::Task<void> WebRTCHostSession::runCaptureRecovery() {
  const std::stop_token token = co_await runtime::currentStopToken();
  const std::uint64_t generation = operationGeneration_;
  CaptureBridge* const bridge = capture_.get();
  // The stop that ends the session waits for this task before it stops the capture, so the
  // bridge lives as long as the session still holds it.
  const auto ended = [this, &token, generation, bridge] {
    return token.stop_requested() || isStopping_ || generation != operationGeneration_ || capture_.get() != bridge;
  };
  for (std::int64_t attempt = 1;; ++attempt) {
    if (ended()) co_return;
    const runtime::Result<void, ScreenCaptureFailure> restarted = co_await bridge->restart();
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
  if (connection_) connection_->restartIce();
  (void)co_await sendOffer();
}

runtime::Task<void> WebRTCHostSession::endCaptureRecovery() {
  if (!captureRecoveryTask_.valid()) co_return;
  captureRecoveryTask_.cancel();
  if (captureRecoveryTask_.started() && !captureRecoveryTask_.done()) co_await captureRecoveryTask_.join();
  captureRecoveryTask_ = {};
}

}  // namespace vesk::host
