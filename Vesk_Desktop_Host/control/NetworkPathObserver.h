#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/runtime/SerialQueue.h"
#include "core/session/authorities/DebouncedSnapshotAuthority.h"
#include "platform/system/NetworkPathMonitor.h"

namespace vesk::host {

// Tells a session when the network path changed for good: the path found at `start` is the
// baseline and never delivered, a path equal to the last published one is dropped, and a
// change is delivered only once it has stayed for 350 ms, so a flip that flips back is never
// seen and a burst of changes is delivered once, as its last path.
//
// All state lives on `queue`; `start` and `stop` run there (in place when already on it). Each
// `start` makes a new monitor; updates of a replaced or stopped monitor are dropped by their
// generation. The handler is called on `queue`. Made with `make`; the monitor's updates and the
// scheduled delivery hold it weakly.
class NetworkPathObserver : public std::enable_shared_from_this<NetworkPathObserver> {
 public:
  using Snapshot = platform::system::NetworkPathSnapshot;
  using Handler = std::function<void(const Snapshot&)>;
  using MonitorFactory = std::function<std::unique_ptr<platform::system::NetworkPathMonitor>()>;

  static constexpr std::chrono::microseconds kDebounce{350'000};

  // `queue` is borrowed and outlives the observer.
  static std::shared_ptr<NetworkPathObserver> make(runtime::SerialQueue& queue, MonitorFactory makeMonitor);
  ~NetworkPathObserver();
  NetworkPathObserver(const NetworkPathObserver&) = delete;
  NetworkPathObserver& operator=(const NetworkPathObserver&) = delete;

  // Replaces a running monitor. False when the new monitor could not start (nothing is
  // observed then).
  bool start(Handler handler);
  void stop();

 private:
  NetworkPathObserver(runtime::SerialQueue& queue, MonitorFactory makeMonitor)
      : queue_(queue), makeMonitor_(std::move(makeMonitor)) {}

  void cancelMonitorAndPublication();
  void update(const Snapshot& snapshot, std::uint64_t generation, const Handler& handler);
  void publish(const session::DebouncedSnapshotAuthority<Snapshot>::Token& token, const Handler& handler);

  runtime::SerialQueue& queue_;
  MonitorFactory makeMonitor_;
  // Touched only on `queue_`.
  std::unique_ptr<platform::system::NetworkPathMonitor> monitor_;
  std::optional<runtime::TimerId> pendingPublication_;
  session::DebouncedSnapshotAuthority<Snapshot> authority_;
};

}  // namespace vesk::host
