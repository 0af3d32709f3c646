#pragma once

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QTimer>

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
// The main thread never waits in a bus call: the connection is made, and a lost one let go, on a
// thread of its own (within `kConnectBudget`: a daemon that is stopped accepts the connection and
// never answers, and the bus library would wait for it without end; Qt holds the lock that letting
// a connection go takes while any connection of the process waits for its daemon) and every call
// is asynchronous. The start runs its event loop for at most `kStartBudget` to hear the outcome
// before it goes on; a bus that stalls past that leaves the claim pending, not given up: it goes
// on while the application runs until the bus answers, and its outcome comes later
// (`raisedOther`: this process should end). A name request the daemon answers after its budget
// may have given the name all the same, so the object that answers later starts stays registered
// until the name is known to be another's, and the request is made again (the name already this
// connection's is an answer too).
//
// While the application runs, a later start's request is answered at once and only asks for the
// dashboard: the owner never calls the requester back.
//
// The owner asks the bus who owns the name every `kWatchInterval` (one asynchronous GetNameOwner):
// a session bus killed and started again forgets the name, and a later start would take it and run
// beside this one. On a lost bus the outcome becomes `pending` and the claim is made again, on a
// new connection, once the bus answers. Every request lets the name be taken over, and the claim of
// a former owner takes it over: a start that took the name while the owner's bus was gone finds
// the owner on its next watch, asks it to show its dashboard and ends (`raisedOther`).
class SingleInstance {
 public:
  enum class Outcome {
    primary,      // this process owns the name; `onShow` is called for later starts
    raisedOther,  // another process owns it and was asked to show its dashboard
    unavailable,  // no session bus, or the bus refused the name: run without the guarantee
    pending,      // the bus has not answered yet: run on; the outcome comes once it does
  };

  static constexpr const char* kService = "dev.vesk.DesktopHost";
  static constexpr const char* kPath = "/dev/vesk/DesktopHost";
  static constexpr const char* kInterface = "dev.vesk.DesktopHost";
  static constexpr const char* kShowMethod = "ShowDashboard";

  static constexpr std::chrono::milliseconds kConnectBudget{2000};
  static constexpr std::chrono::milliseconds kRequestBudget{2000};
  static constexpr std::chrono::milliseconds kShowBudget{5000};
  // How long the start runs its event loop for the outcome before it goes on with the claim
  // pending: a bus that answers connects and answers the name well within it.
  static constexpr std::chrono::milliseconds kStartBudget = kConnectBudget + kRequestBudget;
  // Between connects to a bus whose daemon did not answer.
  static constexpr std::chrono::milliseconds kRetryInterval{1000};
  // Between the owner's questions whether the name is still its own.
  static constexpr std::chrono::milliseconds kWatchInterval{1000};

  // On the bus at `busAddress` (none, or the address a bus left out at start is given: there is
  // no session bus), connected by `claim`.
  SingleInstance(std::optional<std::string> busAddress, std::function<void()> onShow);
  // On `bus`, connected already (tests). A bus lost meanwhile is not connected again: the outcome
  // becomes `unavailable`.
  SingleInstance(QDBusConnection bus, std::function<void()> onShow);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The start's claim: runs this thread's event loop until the outcome is known or `wait` has
  // passed (`pending`). A loser's request to show the other dashboard is given up to
  // `kShowBudget` to leave before this returns. An outcome reached after the return goes to
  // `later`, on this thread's event loop, never after this object is gone: a claim left pending
  // deciding, and the owner's bus lost (`pending`), claimed again (`primary`) or its name taken
  // over by another start (`raisedOther`). Once per object.
  Outcome claim(std::function<void(Outcome)> later = {}, std::chrono::milliseconds wait = kStartBudget);

  // After a start whose `claim` found no bus (its bus was left out), once the session bus at
  // `busAddress` answers: the claim made again while the application runs, as a pending claim
  // goes on (never waiting on the main thread). `onClaimed` gets the outcome on the main
  // thread's event loop, never after this object is gone. A call while a claim runs, or once
  // the claim has an owner, does nothing. Main thread.
  void claimAgain(std::string busAddress, std::function<void(Outcome)> onClaimed);

 private:
  struct Connecting;
  void begin();
  void connect();
  void connected(std::optional<QDBusConnection> bus);
  void requestName();
  void nameAnswered();
  void raiseOwner();
  void showAnswered();
  void watch();
  void askOwner();
  void ownerAnswered();
  void busLost();
  void connectLater();
  void settle(Outcome outcome);
  void runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds budget);

  std::optional<QDBusConnection> bus_;
  std::optional<std::string> address_;
  std::unique_ptr<SingleInstanceObject> object_;
  // The object that answers later starts is on `bus_`.
  bool registered_ = false;
  // A name request went out on `bus_`: the daemon may give the name whatever Qt heard of it.
  bool asked_ = false;
  // A lost connection still goes by the connection's name: the next connect lets it go first.
  bool dropLost_ = false;
  bool owner_ = false;
  // This object owned the name once: its requests take the name over from a start that took it
  // while this one's bus was gone.
  bool formerOwner_ = false;
  // What the connecting thread shares with this object, the requests on their way, and whom the
  // outcome goes to.
  std::shared_ptr<Connecting> connecting_;
  std::unique_ptr<QDBusPendingCallWatcher> requested_;
  std::unique_ptr<QDBusPendingCallWatcher> showing_;
  // The owner's watch, and its question on its way.
  std::unique_ptr<QTimer> watch_;
  std::unique_ptr<QDBusPendingCallWatcher> asking_;
  std::function<void(Outcome)> onClaimed_;
  // Wakes the start's event loop in `claim` after any step.
  std::function<void()> changed_;
  bool claiming_ = false;
  std::optional<Outcome> settled_;
};

}  // namespace vesk::host::ui
