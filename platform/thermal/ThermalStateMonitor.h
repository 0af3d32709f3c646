#pragma once

#include <functional>
#include <memory>

#include "platform/thermal/ThermalStateReader.h"

namespace vesk::platform::thermal {

// The machine's thermal state and its changes. Main thread.
class ThermalStateMonitor {
 public:
  using Handler = std::function<void(ThermalState)>;

  // One subscriber's registration: dropping it ends its notifications at once.
  class Subscription {
   public:
    virtual ~Subscription() = default;
  };

  virtual ~ThermalStateMonitor() = default;
  virtual ThermalState current() const = 0;
  // Calls `handler` on the main thread with the new state whenever the state changes, from now
  // until the subscription is dropped.
  [[nodiscard]] virtual std::unique_ptr<Subscription> subscribe(Handler handler) = 0;
};

}  // namespace vesk::platform::thermal
