#pragma once

#include <chrono>
#include <memory>

#include "core/runtime/Executor.h"
#include "platform/thermal/ThermalStateMonitor.h"

namespace vesk::platform::thermal {

// Follows a thermal state reader that the kernel gives no change notification for: while anyone
// is subscribed it reads the state every `interval` on the main thread and tells every
// subscriber when it differs from the last reading. A change is therefore seen at most one
// interval after it happened; with nobody subscribed nothing is read.
//
// Main thread only; the reader outlives the monitor, and the executor outlives both.
class PollingThermalStateMonitor final : public ThermalStateMonitor {
 public:
  // Thermal states move over tens of seconds; two seconds keeps a change within one statistics
  // sample of the session that reacts to it, for a handful of small file reads.
  static constexpr std::chrono::microseconds kDefaultInterval{2'000'000};

  PollingThermalStateMonitor(const ThermalStateReader& reader, runtime::Executor& main,
                             std::chrono::microseconds interval = kDefaultInterval);
  ~PollingThermalStateMonitor() override;
  PollingThermalStateMonitor(const PollingThermalStateMonitor&) = delete;
  PollingThermalStateMonitor& operator=(const PollingThermalStateMonitor&) = delete;

  ThermalState current() const override { return reader_.current(); }
  std::unique_ptr<Subscription> subscribe(Handler handler) override;

  struct Core;

 private:
  const ThermalStateReader& reader_;
  std::shared_ptr<Core> core_;
};

}  // namespace vesk::platform::thermal
