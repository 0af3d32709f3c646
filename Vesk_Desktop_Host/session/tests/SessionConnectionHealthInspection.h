#pragma once

// What tests read of a SessionConnectionHealth's state, so that its own interface stays what the
// session uses.

#include <cstdint>

#include "Vesk_Desktop_Host/session/SessionConnectionHealth.h"

namespace vesk::host {

// Main thread. Borrows the object, which outlives the view.
class SessionConnectionHealthInspection {
 public:
  explicit SessionConnectionHealthInspection(const SessionConnectionHealth& health) : health_(health) {}

  std::int64_t turnRefreshFailureCount() const { return health_.turnRefreshFailureCount_; }
  const session::ConnectionRecoveryController& recovery() const { return health_.recovery_; }
  bool hasTURNRefreshTask() const { return health_.turnRefreshTask_.valid(); }
  bool hasConnectionTimeoutTask() const { return health_.connectionTimeoutTask_.valid(); }
  bool hasRecoveryDeadlineTask() const { return health_.recoveryDeadlineTask_.valid(); }
  bool hasCaptureRecoveryTask() const { return health_.captureRecoveryRunning(); }

 private:
  const SessionConnectionHealth& health_;
};

}  // namespace vesk::host
