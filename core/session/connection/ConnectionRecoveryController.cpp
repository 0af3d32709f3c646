/*
 * Turns each connection event into one of a few constant action lists, chosen by the event kind
 * and two counters. Path changes and ICE disconnections use up ICE restarts first and then
 * signaling attempts, while most other events draw on the signaling count directly. That count is
 * shared, so different kinds of event together reach the give-up limit. A `connected` event or
 * `reset` starts both counts again.
 */
#include "core/session/connection/ConnectionRecoveryController.h"

#include <array>
#include <limits>

namespace vesk::session {
namespace {

using Action = RecoveryAction;

constexpr std::array kResume = {Action::resumeMedia()};
constexpr std::array kRestart = {Action::refreshTurnCredentials(), Action::restartICE()};
constexpr std::array kReconnect = {Action::reconnectSignaling()};
constexpr std::array kFullRecovery = {Action::refreshTurnCredentials(), Action::restartICE(),
                                      Action::reconnectSignaling(), Action::resumeMedia()};
// Unlike the full recovery, this list has no ICE restart or media step.
constexpr std::array kIceFailedRecovery = {Action::refreshTurnCredentials(), Action::reconnectSignaling()};
constexpr std::array kReconnectExhausted = {Action::fail("reconnect_exhausted")};
constexpr std::array kForegroundExhausted = {Action::fail("foreground_reconnect_exhausted")};
constexpr std::array kIceFailed = {Action::fail("ice_failed")};
constexpr std::array kRetryExhausted = {Action::fail("retry_exhausted")};

// Counting never wraps: after a give-up the counters keep growing with every event, and a
// wrapped counter would quietly grant new attempts.
std::int64_t incremented(std::int64_t& counter) {
  if (counter < std::numeric_limits<std::int64_t>::max()) ++counter;
  // The value returned already includes the current event, so the first call after a clear yields
  // 1.
  return counter;
}

}  // namespace

std::span<const RecoveryAction> ConnectionRecoveryController::actions(const NetworkTransition& transition) {
  std::lock_guard lock(mutex_);
  switch (transition.kind()) {
    case NetworkTransition::Kind::connected:
      route_ = transition.route();
      restartAttempts_ = 0;
      signalingAttempts_ = 0;
      return kResume;
    case NetworkTransition::Kind::pathChanged:
    case NetworkTransition::Kind::iceDisconnected:
      // Counts 0 and 1 pass, which grants two restarts. Five path changes after `connected` give
      // restart, restart, reconnect (signaling count 1), reconnect (2) and then the failure (3).
      if (restartAttempts_ <= 1) {
        incremented(restartAttempts_);
        return kRestart;
      }
      if (incremented(signalingAttempts_) < 3) return kReconnect;
      return kReconnectExhausted;
    case NetworkTransition::Kind::appForegrounded:
    case NetworkTransition::Kind::controlChannelUnavailable:
      // This is the same limit as the `< 3` tests elsewhere: the third counted event fails.
      // Checking it first leaves the restart count untouched on a give-up.
      if (incremented(signalingAttempts_) > 2) return kForegroundExhausted;
      // The full recovery includes an ICE restart, so it uses up one of the two that path changes
      // could otherwise get.
      incremented(restartAttempts_);
      return kFullRecovery;
    case NetworkTransition::Kind::iceFailed:
      // Earlier reconnects count here too: after two retry timer events, the first ICE failure
      // already gives up.
      if (incremented(signalingAttempts_) < 3) return kIceFailedRecovery;
      return kIceFailed;
    case NetworkTransition::Kind::turnLeaseExpiring:
      // Neither counter moves, so routine credential renewals on a long connection never use up
      // recovery attempts.
      return kRestart;
    case NetworkTransition::Kind::retryTimerFired:
      if (incremented(signalingAttempts_) < 3) return kReconnect;
      return kRetryExhausted;
  }
  return kReconnect;  // Unreachable: every kind is handled above.
}

void ConnectionRecoveryController::reset() {
  std::lock_guard lock(mutex_);
  route_.reset();
  restartAttempts_ = 0;
  signalingAttempts_ = 0;
}

std::optional<ConnectionRoute> ConnectionRecoveryController::route() const {
  std::lock_guard lock(mutex_);
  return route_;
}

// Each getter locks on its own, so two getter calls in a row may see the state before and after an
// event.
std::int64_t ConnectionRecoveryController::restartAttempts() const {
  std::lock_guard lock(mutex_);
  return restartAttempts_;
}

std::int64_t ConnectionRecoveryController::signalingAttempts() const {
  std::lock_guard lock(mutex_);
  return signalingAttempts_;
}

}  // namespace vesk::session
