#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Task.h"
#include "core/session/authorities/PresenceListenerAuthority.h"
#include "platform/system/NetworkPathMonitor.h"
#include "platform/system/SystemEventSource.h"

namespace vesk::host {

// Turns the moments after which the presence socket should be opened afresh into debounced
// re-arm requests: the computer waking, the screens waking and the user session becoming active
// ask for `systemWake`; `scheduleRearm` with any trigger (the model's own network and foreground
// requests) restarts a 0.25 s quiet period, after which `onRearm` gets the last trigger of the
// burst. Every network-path report is handed to `onNetworkChange` at once, neither debounced nor
// deduplicated.
//
// Thread: the main thread (`executor`'s); path reports arrive on the monitor's thread and hop to
// it. Made with `make`; the closures it hands out hold it weakly. Stopping is final.
class HostPresenceRecoveryObserver : public std::enable_shared_from_this<HostPresenceRecoveryObserver> {
 public:
  using Trigger = session::PresenceListenerAuthority::Trigger;
  // The debounce wait: true when it elapsed, false when its task was cancelled.
  using Pause = std::function<runtime::Task<bool>()>;

  static constexpr std::chrono::milliseconds kDebounce{250};

  // `center` and `executor` are borrowed and outlive the observer. Without `pause`, the wait is
  // 0.25 s on `executor`'s clock.
  static std::shared_ptr<HostPresenceRecoveryObserver> make(runtime::Executor& executor,
                                                            platform::system::SystemEventSource& center,
                                                            std::unique_ptr<platform::system::NetworkPathMonitor> pathMonitor,
                                                            Pause pause = {});
  ~HostPresenceRecoveryObserver();
  HostPresenceRecoveryObserver(const HostPresenceRecoveryObserver&) = delete;
  HostPresenceRecoveryObserver& operator=(const HostPresenceRecoveryObserver&) = delete;

  // Registers the sources; has an effect once (not again while running, never after the stop).
  // A source that is missing on this machine is logged and left out; the other still works.
  void start(std::function<void(bool satisfied)> onNetworkChange, std::function<void(Trigger)> onRearm);
  // Starts or restarts the debounce; nothing unless running.
  void scheduleRearm(Trigger trigger);
  // Final: the pending re-arm is cancelled, the sources are let go, the callbacks released.
  void stop();

  bool isRunning() const { return isRunning_; }
  bool isStopped() const { return isStopped_; }

  // The pending debounced re-arm. The model cancels and clears it when the path goes down.
  TaskHandle rearmTask;

 private:
  HostPresenceRecoveryObserver(runtime::Executor& executor, platform::system::SystemEventSource& center,
                               std::unique_ptr<platform::system::NetworkPathMonitor> pathMonitor, Pause pause);
  static runtime::Task<void> runRearm(std::weak_ptr<HostPresenceRecoveryObserver> weak, Trigger trigger, Pause pause);

  runtime::Executor& executor_;
  platform::system::SystemEventSource& center_;
  std::unique_ptr<platform::system::NetworkPathMonitor> pathMonitor_;
  Pause pause_;
  std::function<void(bool)> onNetworkChange_;
  std::function<void(Trigger)> onRearm_;
  bool isRunning_ = false;
  bool isStopped_ = false;
  bool observing_ = false;
  runtime::Logger logger_{"Presence"};
};

}  // namespace vesk::host
