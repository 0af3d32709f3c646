#pragma once

#include <QDBusConnection>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/SerialQueue.h"
#include "platform/system/SystemEventSource.h"

namespace vesk::platform::system {

class LogindSignalReceiver;

// System events from systemd-logind on the system bus (Qt DBus): the manager's PrepareForSleep
// with false is a wake; on this process's session, Active turning true or an Unlock is the
// session becoming active, and IdleHint turning false is the screens waking. Fails with
// `unavailable` when a bus given to it is not connected. Lives on the thread of a Qt event loop
// (the main thread), where the handler is called.
//
// `start` never waits on the bus daemon or logind, which are other processes that may be
// stopped: connecting to the bus, asking whether logind is on it, connecting its signals and
// asking for this process's session all run on a queue of the source's own, each question within
// its budget. A bus that does not answer is logged and asked again every `kBusRetrySpacing`
// until it does; a bus without logind is logged and the source hears nothing. The session's
// events are heard from when logind has told which session this process is in.
class LogindSystemEventSource final : public SystemEventSource {
 public:
  // On the system bus (`systemBusAddress`), connected on the source's queue at the first start.
  LogindSystemEventSource();
  // On the bus at `address`, connected as the default constructor does (a stand-in in tests).
  explicit LogindSystemEventSource(std::string address);
  // On `bus` (a private bus in tests).
  explicit LogindSystemEventSource(const QDBusConnection& bus);
  // How long logind may take to tell this process's session before only wakes are heard.
  static constexpr std::chrono::milliseconds kSessionBudget{5000};
  // How long the bus daemon may take to answer a connection, and the question whether logind is
  // on the bus.
  static constexpr std::chrono::milliseconds kBusBudget{2000};
  // How soon a bus that did not answer is asked again.
  static constexpr std::chrono::milliseconds kBusRetrySpacing{2000};
  ~LogindSystemEventSource() override;
  LogindSystemEventSource(const LogindSystemEventSource&) = delete;
  LogindSystemEventSource& operator=(const LogindSystemEventSource&) = delete;

  runtime::Result<void, SystemError> start(Handler handler) override;
  void stop() override;

 private:
  // On the queue: connects (when no bus was given), checks for logind and connects its signals
  // to `receiver`, asking again later while the bus does not answer, until `stopped`.
  static void watch(runtime::SerialQueue& queue, std::shared_ptr<LogindSignalReceiver> receiver,
                    std::optional<QDBusConnection> given, std::string address,
                    std::shared_ptr<std::atomic<bool>> stopped);

  std::shared_ptr<LogindSignalReceiver> receiver_;
  std::shared_ptr<std::atomic<bool>> stopped_;  // set by `stop`, read on the queue
  std::unique_ptr<QDBusConnection> bus_;  // none: the bus at `address_`
  std::string address_;
  std::unique_ptr<runtime::SerialQueue> queue_;  // last: drained before the rest goes
};

}  // namespace vesk::platform::system
