#pragma once

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>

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
//
// A start whose session bus did not answer runs unguarded only until the bus answers: `claimAgain`
// then makes the claim without the main thread waiting on the bus (see there).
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

  // After a start whose `claim` found no bus, once the session bus at `busAddress` answers: the
  // claim made again while the application runs. The connection is made on a thread of its own
  // (within `kConnectBudget`), the name is asked for without waiting (its answer within
  // `kRequestBudget`), and when another start took the name meanwhile its owner is asked to show
  // its dashboard without waiting for its answer. `onClaimed` gets the outcome on the main
  // thread's event loop (`raisedOther`: this process should end, the other one stays), never
  // after this object is gone. A call while one runs, or once the name is this process's, does
  // nothing. Main thread.
  void claimAgain(std::string busAddress, std::function<void(Outcome)> onClaimed);

 private:
  struct Connecting;
  void requestName(std::optional<QDBusConnection> bus);
  void nameAnswered();
  void finishClaim(Outcome outcome);

  std::optional<QDBusConnection> bus_;
  std::optional<std::string> address_;
  std::unique_ptr<SingleInstanceObject> object_;
  bool registered_ = false;
  // The claim made again: what the connecting thread shares with this object, the name's
  // request on its way, and whom the outcome goes to.
  std::shared_ptr<Connecting> connecting_;
  std::unique_ptr<QDBusPendingCallWatcher> requested_;
  std::function<void(Outcome)> onClaimed_;
  bool claiming_ = false;
};

}  // namespace vesk::host::ui
