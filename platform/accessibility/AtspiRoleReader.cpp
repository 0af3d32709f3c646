/*
 * Finds the accessible object under a screen point by a run of blocking D-Bus calls. objectAt
 * fixes one deadline on entry and hands it down, so the connection, the window search and the
 * descent into children share a single budget. Messages go through call, which lets only replies
 * of the expected signature pass, so the code that decodes them needs no type checks. The
 * connection to the accessibility bus is kept between calls under busName_ and made anew once it
 * is found closed.
 */
#include "platform/accessibility/AtspiRoleReader.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/environment/SessionBusAddress.h"

namespace vesk::platform::accessibility {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* kComponentInterface = "org.a11y.atspi.Component";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
// Unsigned 32-bit, because QVariant takes the D-Bus type from the C++ type and the coordinate type
// is sent as u.
constexpr std::uint32_t kScreenCoordinates = 0;

struct ObjectRef {
  QString service;
  QString path;
  bool isNull() const { return service.isEmpty() || path.isEmpty() || path == QLatin1String(kNullPath); }
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// Qt keeps connections in one process-wide table by name, and connecting under a name in use
// returns the old connection. Numbers from this counter keep readers and readiness checks apart,
// also across threads.
std::atomic<std::uint64_t> readerCount{0};

// One method call that waits at most `timeout` and never past `deadline`; the reply only when it
// is a reply of the expected signature.
std::optional<QDBusMessage> call(QDBusConnection& bus, const ObjectRef& object, const char* interface,
                                 const char* member, const QList<QVariant>& arguments, const char* signature,
                                 Deadline deadline, std::chrono::milliseconds timeout) {
  // The cast cuts off fractions: with 0.9 ms left the count is 0 and nothing is sent.
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (remaining.count() <= 0) return std::nullopt;
  QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path, QLatin1String(interface),
                                                        QLatin1String(member));
  message.setArguments(arguments);
  // With a timeout of 20 ms and 7 ms left the wait is 7 ms. The floor of 1 matters for a timeout
  // of zero or less, as Qt takes a negative one for its own long default.
  const int waitMs = static_cast<int>(std::max<std::int64_t>(1, std::min(remaining, timeout).count()));
  QDBusMessage reply = bus.call(message, QDBus::Block, waitMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String(signature)) return std::nullopt;
  return reply;
}

QDBusArgument argumentOf(const QDBusMessage& reply) { return reply.arguments().value(0).value<QDBusArgument>(); }

// Reading moves the argument's position on although it is const, so repeated calls take successive
// elements of an array.
ObjectRef readReference(const QDBusArgument& argument) {
  ObjectRef object;
  QDBusObjectPath path;
  argument.beginStructure();
  argument >> object.service >> path;
  argument.endStructure();
  object.path = path.path();
  return object;
}

// The first `maximum` objects of an "a(so)" reply.
// The state set of an "au" reply: its first two words, bit n standing for state n.
std::uint64_t statesOf(const QDBusMessage& reply) {
  std::uint64_t states = 0;
  const QDBusArgument argument = argumentOf(reply);
  argument.beginArray();
  // A shorter array leaves the missing states unset; words past the second would not fit the 64
  // bits and are ignored.
  for (int word = 0; word < 2 && !argument.atEnd(); ++word) {
    std::uint32_t bits = 0;
    argument >> bits;
    // Widened before the shift, since shifting 32 bits by 32 is undefined. Bit 3 of the second
    // word becomes state 35.
    states |= static_cast<std::uint64_t>(bits) << (32 * word);
  }
  return states;
}

// Keeps the order of the reply and also its null references, which objectAt skips. Elements past
// maximum are left undecoded.
std::vector<ObjectRef> referencesOf(const QDBusMessage& reply, int maximum) {
  std::vector<ObjectRef> objects;
  const QDBusArgument argument = argumentOf(reply);
  argument.beginArray();
  while (!argument.atEnd() && static_cast<int>(objects.size()) < maximum) objects.push_back(readReference(argument));
  return objects;
}

}  // namespace

std::optional<QString> AtspiRoleReader::sessionBusAddressFromEnvironment() {
  const std::optional<std::string> address = environment::sessionBusAddress();
  if (!address) return std::nullopt;
  return QString::fromStdString(*address);
}

bool AtspiRoleReader::accessibilityBusAnswers(const QString& sessionBusAddress, std::chrono::milliseconds budget) {
  const Deadline deadline = Clock::now() + budget;
  const QString name = QStringLiteral("vesk-a11y-check-%1").arg(readerCount.fetch_add(1));
  bool answers = false;
  {
    QDBusConnection session = QDBusConnection::connectToBus(sessionBusAddress, name);
    if (session.isConnected()) {
      const std::optional<QDBusMessage> reply =
          call(session, ObjectRef{"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress", {}, "s", deadline, budget);
      const QString address = reply ? reply->arguments().value(0).toString() : QString();
      if (!address.isEmpty()) {
        const QString busName = name + QStringLiteral("-bus");
        answers = QDBusConnection::connectToBus(address, busName).isConnected();
        QDBusConnection::disconnectFromBus(busName);
      }
    }
  }
  // A connection closes only when its name is removed and no handle is left; the block above has
  // ended session by now.
  QDBusConnection::disconnectFromBus(name);
  return answers;
}

AtspiRoleReader::AtspiRoleReader(QString sessionBusAddress) : AtspiRoleReader(std::move(sessionBusAddress), Limits{}) {}

AtspiRoleReader::AtspiRoleReader(QString sessionBusAddress, Limits limits)
    : sessionBusAddress_(std::move(sessionBusAddress)),
      limits_(limits),
      sessionName_(QStringLiteral("vesk-a11y-session-%1").arg(readerCount.fetch_add(1))) {}

AtspiRoleReader::~AtspiRoleReader() {
  dropAccessibilityBus();
  QDBusConnection::disconnectFromBus(sessionName_);
}

void AtspiRoleReader::dropAccessibilityBus() {
  if (busName_.isEmpty()) return;
  QDBusConnection::disconnectFromBus(busName_);
  busName_.clear();
}

std::optional<QDBusConnection> AtspiRoleReader::accessibilityBus(Deadline deadline) {
  if (!busName_.isEmpty()) {
    QDBusConnection bus(busName_);
    if (bus.isConnected()) return bus;
    dropAccessibilityBus();  // the bus went away; its new address is asked for below
  }
  const auto now = Clock::now();
  // A zero addressRetry never holds back an attempt. With 5000 ms, a failed attempt begun at 0
  // makes a call at 3000 ms answer none and one at 5000 ms try again.
  if (lastAddressFailure_ && now - *lastAddressFailure_ < limits_.addressRetry) return std::nullopt;
  // Noted as failed before trying, so each early return below starts the waiting time; only
  // success clears it.
  lastAddressFailure_ = now;
  QDBusConnection session = QDBusConnection::connectToBus(sessionBusAddress_, sessionName_);
  if (!session.isConnected()) {
    // Without this the next attempt would get the same dead connection back under this name.
    QDBusConnection::disconnectFromBus(sessionName_);
    return std::nullopt;
  }
  // The bus launcher may be started on demand by this very call: it gets the whole budget.
  const std::optional<QDBusMessage> reply =
      call(session, ObjectRef{"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress", {}, "s", deadline,
           std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  if (!reply) return std::nullopt;
  const QString address = reply->arguments().value(0).toString();
  if (address.isEmpty()) return std::nullopt;
  // A new number each time, such as vesk-a11y-session-0-bus-2 after -bus-1, so a new connection
  // never picks up an earlier one by name.
  const QString name = QStringLiteral("%1-bus-%2").arg(sessionName_).arg(++connections_);
  QDBusConnection bus = QDBusConnection::connectToBus(address, name);
  if (!bus.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return std::nullopt;
  }
  busName_ = name;
  lastAddressFailure_.reset();
  return bus;
}

std::optional<AccessibleObject> AtspiRoleReader::objectAt(int x, int y, std::chrono::milliseconds budget) {
  const Deadline deadline = Clock::now() + budget;
  std::optional<QDBusConnection> bus = accessibilityBus(deadline);
  if (!bus) return std::nullopt;
  const auto timeout = limits_.messageTimeout;
  const auto children = [&](const ObjectRef& object, int maximum) -> std::optional<std::vector<ObjectRef>> {
    const auto reply = call(*bus, object, kAccessibleInterface, "GetChildren", {}, "a(so)", deadline, timeout);
    if (!reply) return std::nullopt;
    return referencesOf(*reply, maximum);
  };

  const auto applications = children(ObjectRef{kRegistryService, kRootPath}, limits_.maximumApplications);
  if (!applications) {
    // No registry on the bus, or a bus that no longer answers: ask for its address again later.
    if (!bus->isConnected()) dropAccessibilityBus();
    return std::nullopt;
  }
  // The first showing window at the point is held as a fallback while the search goes on for an
  // active one.
  std::optional<ObjectRef> chosen;
  for (const ObjectRef& application : *applications) {
    if (application.isNull()) continue;
    // An application that does not answer costs one message timeout and is passed over.
    const auto windows = children(application, limits_.maximumWindows);
    if (!windows) continue;
    bool active = false;
    for (const ObjectRef& window : *windows) {
      if (window.isNull()) continue;
      const auto extents = call(*bus, window, kComponentInterface, "GetExtents",
                                {QVariant::fromValue(kScreenCoordinates)}, "(iiii)", deadline, timeout);
      if (!extents) continue;
      int left = 0, top = 0, width = 0, height = 0;
      const QDBusArgument box = argumentOf(*extents);
      box.beginStructure();
      box >> left >> top >> width >> height;
      box.endStructure();
      // The far edges are outside: left 100 and width 50 cover x from 100 to 149, and 150 fails
      // because 150 - 100 >= 50.
      if (width <= 0 || height <= 0 || x < left || y < top || x - left >= width || y - top >= height) continue;
      const auto state = call(*bus, window, kAccessibleInterface, "GetState", {}, "au", deadline, timeout);
      if (!state) continue;
      const AccessibleObject shown{0, statesOf(*state)};
      if (!shown.has(atspiState::showing)) continue;
      active = shown.has(atspiState::active);
      if (active || !chosen) chosen = window;
      if (active) break;
    }
    if (active) break;
  }
  if (!chosen) return std::nullopt;

  ObjectRef innermost = *chosen;
  // The depth limit also ends a loop in which two objects name each other as child; the check
  // below only catches an object that returns itself.
  for (int depth = 0; depth < limits_.maximumDepth; ++depth) {
    const auto reply =
        call(*bus, innermost, kComponentInterface, "GetAccessibleAtPoint",
             {QVariant::fromValue(x), QVariant::fromValue(y), QVariant::fromValue(kScreenCoordinates)}, "(so)",
             deadline, timeout);
    // The object reached so far stands as the answer, the window itself if the first question
    // fails.
    if (!reply) break;
    const ObjectRef child = readReference(argumentOf(*reply));
    if (child.isNull() || child == innermost) break;
    innermost = child;
  }
  // Once the deadline has passed this returns none, so a descent cut off by the budget is not
  // reported as the innermost object.
  const auto role = call(*bus, innermost, kAccessibleInterface, "GetRole", {}, "u", deadline, timeout);
  if (!role) return std::nullopt;
  AccessibleObject found{role->arguments().value(0).toUInt(), 0};
  // The states tell a one-line text from a longer one; without them the role stands alone.
  if (const auto state = call(*bus, innermost, kAccessibleInterface, "GetState", {}, "au", deadline, timeout)) {
    found.states = statesOf(*state);
  }
  return found;
}

}  // namespace vesk::platform::accessibility
