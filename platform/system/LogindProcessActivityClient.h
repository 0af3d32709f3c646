#pragma once

#include <QDBusConnection>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <set>

#include "core/runtime/Logger.h"
#include "core/runtime/SerialQueue.h"
#include "platform/system/ProcessActivityClient.h"
#include "platform/system/ScreenSaverSuspension.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::platform::system {

// Process activities on Linux. Keeping the system from idle sleep is a systemd-logind inhibitor:
// `Inhibit("idle", "Vesk Desktop Host", reason, "block")` on the manager, whose reply is a file
// descriptor that holds the inhibitor for as long as it is open, so the descriptor is the token's
// resource and closing it ends the activity (the process dying ends it too). Keeping the screens
// lit is the X screen-saver suspension. Options with neither bit (the "waiting" activity) mean
// nothing here and get the null token.
//
// `begin` and `end` are called on the main thread and return at once: logind and the X server are
// other processes, so asking them happens on a serial queue of the client's own, each logind call
// within `kInhibitBudget`. The token is handed out before its resources are taken; the queue
// takes and releases them in the order the activities began and ended, so an activity that ends
// while its inhibitor is still being asked for releases it as soon as it arrives, and one that
// ends before its asking started asks for nothing. A missing bus, logind or display is logged
// once per begin and leaves that part out (the token then holds less, possibly nothing).
class LogindProcessActivityClient final : public ProcessActivityClient {
 public:
  static constexpr const char* kService = "org.freedesktop.login1";
  static constexpr const char* kPath = "/org/freedesktop/login1";
  static constexpr const char* kInterface = "org.freedesktop.login1.Manager";
  static constexpr const char* kWho = "Vesk Desktop Host";
  // How long one Inhibit may take before it counts as refused (a hung logind holds the queue,
  // never the main thread, at most this long per activity).
  static constexpr std::chrono::milliseconds kInhibitBudget{3000};

  // How long the bus daemon may take to answer when the client connects to it.
  static constexpr std::chrono::milliseconds kBusBudget{2000};

  // `bus` is where logind is asked (a private bus in tests);
  // `screenSaver` may be null (no display suspension) and is borrowed: it outlives the client and
  // is used on the client's queue only. `queue` is where the calls run.
  LogindProcessActivityClient(QDBusConnection bus, ScreenSaverSuspension* screenSaver,
                              std::unique_ptr<runtime::SerialQueue> queue = platform::threads::makeSerialQueue(
                                  "dev.vesk.process-activity"));
  // Releases everything still held; waits for a call in flight (at most its budget).
  // Asks logind on the bus at `address` (the system bus in the application), connected on the
  // client's queue when an inhibitor is first wanted, and again at a later one while the bus's
  // daemon does not answer within `kBusBudget`.
  LogindProcessActivityClient(std::string address, ScreenSaverSuspension* screenSaver,
                              std::unique_ptr<runtime::SerialQueue> queue = platform::threads::makeSerialQueue(
                                  "dev.vesk.process-activity"));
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
  // What the queue owns: the held resources by token, and the tokens begun whose taking has not
  // started yet (shared with the main thread, under `mutex`).
  struct State {
    std::mutex mutex;
    std::set<std::uint64_t> notStarted;
    std::map<std::uint64_t, Held> held;  // queue only
  };
  void acquire(std::uint64_t id, std::uint64_t options, const std::string& reason);
  int inhibitIdle(const std::string& reason);
  void release(Held& held);

  std::optional<QDBusConnection> bus_;  // queue only once constructed; none until connected
  std::string address_;                 // where to connect while `bus_` is none
  ScreenSaverSuspension* screenSaver_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::uint64_t next_ = 1;
  runtime::Logger logger_{"Presence"};
  std::unique_ptr<runtime::SerialQueue> queue_;  // last: destroyed (drained) first
};

}  // namespace vesk::platform::system
