#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <optional>

#include "platform/accessibility/AccessibleRoleReader.h"

namespace vesk::platform::accessibility {

// The accessibility bus of the session (AT-SPI): its address comes from the session bus's
// org.a11y.Bus (GetAddress); on it the registry lists the applications, each application its
// windows. The object at a point is found by taking, among the windows that are showing and whose
// extents hold the point, the active one (else the first), then asking for the child at the point
// again and again down to the innermost object, whose role and states are the answer.
//
// Nothing an application does can hold the caller beyond the budget: every message waits at most
// `messageTimeout` and never past the call's deadline, an application that does not answer is
// passed over, and only the first `maximumApplications` applications, `maximumWindows` windows
// of each and `maximumDepth` levels of children are looked at (replies are also bounded by the
// bus's own message size limit). Without an accessibility bus every call answers none at once;
// the session bus is asked again for one at most every `addressRetry`.
//
// Thread: any one thread at a time (the connections are this object's own; calls block).
class AtspiRoleReader final : public AccessibleRoleReader {
 public:
  struct Limits {
    std::chrono::milliseconds messageTimeout{20};
    int maximumApplications = 64;
    int maximumWindows = 64;
    int maximumDepth = 32;
    std::chrono::milliseconds addressRetry{5000};
  };

  // `sessionBusAddress`: the session bus where org.a11y.Bus is asked. A QCoreApplication must
  // exist while the reader is used.
  explicit AtspiRoleReader(QString sessionBusAddress);
  AtspiRoleReader(QString sessionBusAddress, Limits limits);

  // The address of this session's bus as its environment names it
  // (environment::sessionBusAddress); none when it names none. Never starts a bus, as asking the
  // bus library for "the session bus" would where there is none.
  static std::optional<QString> sessionBusAddressFromEnvironment();

  // Whether the session at `sessionBusAddress` has an accessibility bus: org.a11y.Bus gives an
  // address and a connection to it succeeds. Blocks up to about `budget` (the bus launcher may be
  // started by the question), so never on the main thread. Any thread; the connections are its own.
  static bool accessibilityBusAnswers(const QString& sessionBusAddress, std::chrono::milliseconds budget);
  ~AtspiRoleReader() override;
  AtspiRoleReader(const AtspiRoleReader&) = delete;
  AtspiRoleReader& operator=(const AtspiRoleReader&) = delete;

  std::optional<AccessibleObject> objectAt(int x, int y, std::chrono::milliseconds budget) override;

  static constexpr const char* kRegistryService = "org.a11y.atspi.Registry";
  static constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  // The accessibility bus, connected (again) when needed; none when there is none.
  std::optional<QDBusConnection> accessibilityBus(Deadline deadline);
  void dropAccessibilityBus();

  const QString sessionBusAddress_;
  const Limits limits_;
  const QString sessionName_;
  QString busName_;  // the accessibility bus connection's name, empty when none
  std::uint64_t connections_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastAddressFailure_;
};

}  // namespace vesk::platform::accessibility
