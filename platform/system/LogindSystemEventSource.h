#pragma once

#include <chrono>
#include <memory>

#include "platform/system/SystemEventSource.h"

class QDBusConnection;

namespace vesk::platform::system {

class LogindSignalReceiver;

// System events from systemd-logind on the system bus (Qt DBus): the manager's PrepareForSleep
// with false is a wake; on this process's session, Active turning true or an Unlock is the
// session becoming active, and IdleHint turning false is the screens waking. Fails with
// `unavailable` when there is no system bus or no logind on it. Lives on the thread of a Qt event
// loop (the main thread), where the handler is called. `start` never waits on logind: the
// session's events are heard from when logind has told which session this process is in.
class LogindSystemEventSource final : public SystemEventSource {
 public:
  // On the system bus, connected at the first start.
  LogindSystemEventSource();
  // On `bus` (a private bus in tests).
  explicit LogindSystemEventSource(const QDBusConnection& bus);
  // How long logind may take to tell this process's session before only wakes are heard.
  static constexpr std::chrono::milliseconds kSessionBudget{5000};
  ~LogindSystemEventSource() override;
  LogindSystemEventSource(const LogindSystemEventSource&) = delete;
  LogindSystemEventSource& operator=(const LogindSystemEventSource&) = delete;

  runtime::Result<void, SystemError> start(Handler handler) override;
  void stop() override;

 private:
  std::unique_ptr<LogindSignalReceiver> receiver_;
  std::unique_ptr<QDBusConnection> bus_;  // none: the system bus
};

}  // namespace vesk::platform::system
