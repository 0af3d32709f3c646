#pragma once

#include <chrono>
#include <memory>

#include "core/runtime/Executor.h"
#include "platform/thermal/ThermalStateMonitor.h"

namespace vesk::platform::thermal {

// Follows a thermal state reader that the kernel gives no change notification for: while anyone
// is subscribed it reads the state every `interval` and tells every subscriber on the main
// thread when it differs from the last reading. A change is therefore seen at most one interval
// (plus the read) after it happened; with nobody subscribed nothing is read.
//
// The reads run on `reads`, never on the main thread: a zone's driver may take its time to
// answer, and the main thread waits on no file. A read that is still running when the next one
// is due answers for both (one read at a time, never a backlog). `current` answers the last
// reading (nominal before the first), and a subscriber is told of every reading that differs from
// it: the first subscriber's own read comes at once, so one that subscribed and then asked
// `current` hears of a state that differs within that read.
//
// Main thread (`main`) for every call; the reader and `reads` outlive the monitor, `reads` runs
// no job of the monitor after its own end, and `main` outlives all of them.
class PollingThermalStateMonitor final : public ThermalStateMonitor {
 public:
  // Thermal states move over tens of seconds; two seconds keeps a change within one statistics
  // sample of the session that reacts to it, for a handful of small file reads.
  static constexpr std::chrono::microseconds kDefaultInterval{2'000'000};

  PollingThermalStateMonitor(const ThermalStateReader& reader, runtime::Executor& main, runtime::Executor& reads,
                             std::chrono::microseconds interval = kDefaultInterval);
  ~PollingThermalStateMonitor() override;
  PollingThermalStateMonitor(const PollingThermalStateMonitor&) = delete;
  PollingThermalStateMonitor& operator=(const PollingThermalStateMonitor&) = delete;

  // The last reading; nominal before the first.
  ThermalState current() const override;
  std::unique_ptr<Subscription> subscribe(Handler handler) override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace vesk::platform::thermal
