#pragma once

#include <QDBusConnection>

#include <cstdint>
#include <map>
#include <memory>

#include "core/runtime/Logger.h"
#include "platform/system/ProcessActivityClient.h"
#include "platform/system/ScreenSaverSuspension.h"

namespace vesk::platform::system {

// Process activities on Linux. Keeping the system from idle sleep is a systemd-logind inhibitor:
// `Inhibit("idle", "Vesk Desktop Host", reason, "block")` on the manager, whose reply is a file
// descriptor that holds the inhibitor for as long as it is open, so the descriptor is the token's
// resource and closing it ends the activity (the process dying ends it too). Keeping the screens
// lit is the X screen-saver suspension. Options with neither bit (the "waiting" activity) mean
// nothing here and get the null token. A missing bus, logind or display is logged once per
// begin and leaves that part out. Main thread (Qt DBus calls are made synchronously).
class LogindProcessActivityClient final : public ProcessActivityClient {
 public:
  static constexpr const char* kService = "org.freedesktop.login1";
  static constexpr const char* kPath = "/org/freedesktop/login1";
  static constexpr const char* kInterface = "org.freedesktop.login1.Manager";
  static constexpr const char* kWho = "Vesk Desktop Host";

  // `bus` is where logind is asked (the system bus in the application, a private bus in tests);
  // `screenSaver` may be null (no display suspension) and is borrowed: it outlives the client.
  LogindProcessActivityClient(QDBusConnection bus, ScreenSaverSuspension* screenSaver);
  ~LogindProcessActivityClient() override;
  LogindProcessActivityClient(const LogindProcessActivityClient&) = delete;
  LogindProcessActivityClient& operator=(const LogindProcessActivityClient&) = delete;

  ProcessActivityToken begin(std::uint64_t options, std::string_view reason) override;
  void end(ProcessActivityToken token) override;

 private:
  struct Held {
    int inhibitor = -1;  // the inhibitor's descriptor, -1 when none was granted
    bool screenSaver = false;
  };
  int inhibitIdle(std::string_view reason);
  void release(Held& held);

  QDBusConnection bus_;
  ScreenSaverSuspension* screenSaver_;
  std::map<std::uint64_t, Held> held_;
  std::uint64_t next_ = 1;
  runtime::Logger logger_{"Presence"};
};

}  // namespace vesk::platform::system
