#pragma once

#include "core/runtime/ThreadAnnotations.h"
#include "core/session/connection/ConnectionRoute.h"
#include "core/session/connection/NetworkTransition.h"
#include "core/session/connection/RecoveryAction.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace vesk::session {

// Decides what a running peer connection must do after each connection event. Pure policy: it
// owns no socket, timer or peer connection. The session feeds it every transition it observes
// and carries out the returned actions in order (credentials, ICE restart, signaling reconnect,
// media resumption); a `fail` action means the session should close its peer connection.
//
// Two ICE restarts are granted per connection; after that, path changes and disconnections go
// to signaling reconnects, and the third signaling count gives up. Only `connected` (or `reset`)
// clears the counters, so after a `fail` every further counted event fails again.
//
// Thread-safe: each call reads and updates the counters as one step, so events may come from
// any thread. Returned lists are static constants and stay valid for the program's life.
class ConnectionRecoveryController {
 public:
  ConnectionRecoveryController() = default;
  ConnectionRecoveryController(const ConnectionRecoveryController&) = delete;
  ConnectionRecoveryController& operator=(const ConnectionRecoveryController&) = delete;

  // Applies the recovery rule for `transition`, updates the counters and returns the actions.
  // Never empty; allocates nothing.
  std::span<const RecoveryAction> actions(const NetworkTransition& transition);

  // Forgets the route and clears both counters.
  void reset();

  // Route of the last `connected` event; kept for diagnostics, no rule reads it.
  std::optional<ConnectionRoute> route() const;
  // ICE restarts granted since the last `connected`.
  std::int64_t restartAttempts() const;
  // Signaling reconnects (and give-up checks) counted since the last `connected`.
  std::int64_t signalingAttempts() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ConnectionRoute> route_ VESK_GUARDED_BY(mutex_);
  std::int64_t restartAttempts_ VESK_GUARDED_BY(mutex_) = 0;
  std::int64_t signalingAttempts_ VESK_GUARDED_BY(mutex_) = 0;
};

}  // namespace vesk::session
