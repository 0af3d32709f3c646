#pragma once

#include <functional>

#include "core/runtime/Result.h"
#include "platform/system/NetworkPathSnapshot.h"
#include "platform/system/SystemError.h"

namespace vesk::platform::system {

// Reports the network path (whether it is satisfied and over what kind of link): once right
// after `start`, then on every change of the interfaces or their addresses (repeats of the same answer included; callers that care
// deduplicate). The handler is called on the monitor's own thread, never inside `start`; hop to
// the main thread before touching shared state.
class NetworkPathMonitor {
 public:
  using Handler = std::function<void(const NetworkPathSnapshot& path)>;

  virtual ~NetworkPathMonitor() = default;

  // Begins monitoring. A monitor is started once; a cancelled one is not started again.
  virtual runtime::Result<void, SystemError> start(Handler handler) = 0;
  // Stops monitoring and drops the handler; when it returns the handler is no longer running
  // and is never called again. Safe to call twice or without a start.
  virtual void cancel() = 0;
};

}  // namespace vesk::platform::system
