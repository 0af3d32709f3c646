#pragma once

#include <QDBusConnection>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk::host::ui {

class SingleInstanceObject;

// One windowed host per user session: the first start owns a well-known name on the session
// bus; a later start finds it taken, asks the owner to bring its dashboard forward and ends.
// Main thread (the owner's requests arrive on the event loop).
//
// `claim` waits on other processes (the bus daemon, and another start's owner), once, at start,
// before the host has a window, a timer or a connection to serve, and each wait has its bound: the
// connection is made on a thread of its own and waited for at most `kConnectBudget` (a daemon
// that is stopped accepts the connection and never answers, and the bus library would wait for it
// without end), the name is asked for within `kRequestBudget` and another start's owner within
// `kShowBudget`. A bus that does not answer in time is no bus: the host runs on, unguarded.
// While the application runs, a later start's request is answered at once and only asks for the
// dashboard: the owner never calls the requester back.
class SingleInstance {
 public:
  enum class Outcome {
    primary,      // this process owns the name; `onShow` is called for later starts
    raisedOther,  // another process owns it and was asked to show its dashboard
    unavailable,  // no session bus (or the request failed): run without the guarantee
  };

  static constexpr const char* kService = "dev.vesk.DesktopHost";
  static constexpr const char* kPath = "/dev/vesk/DesktopHost";
  static constexpr const char* kInterface = "dev.vesk.DesktopHost";
  static constexpr const char* kShowMethod = "ShowDashboard";

  static constexpr std::chrono::milliseconds kConnectBudget{2000};
  static constexpr std::chrono::milliseconds kRequestBudget{2000};
  static constexpr std::chrono::milliseconds kShowBudget{5000};

  // On the bus at `busAddress` (none: there is no session bus), connected by `claim`.
  SingleInstance(std::optional<std::string> busAddress, std::function<void()> onShow);
  // On `bus`, connected already (tests).
  SingleInstance(QDBusConnection bus, std::function<void()> onShow);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Outcome claim();

 private:
  std::optional<QDBusConnection> bus_;
  std::optional<std::string> address_;
  std::unique_ptr<SingleInstanceObject> object_;
  bool registered_ = false;
};

}  // namespace vesk::host::ui
