#include "Vesk_Desktop_Host/ui/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <mutex>
#include <thread>

#include "platform/system/BusConnection.h"
#include "platform/threads/ThreadName.h"

namespace vesk::host::ui {

// Answers the show request of a later start.
class SingleInstanceObject final : public QDBusVirtualObject {
 public:
  explicit SingleInstanceObject(std::function<void()> onShow) : onShow_(std::move(onShow)) {}

  QString introspect(const QString&) const override {
    return QStringLiteral("<interface name=\"%1\"><method name=\"%2\"/></interface>")
        .arg(SingleInstance::kInterface, SingleInstance::kShowMethod);
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != SingleInstance::kInterface || message.member() != SingleInstance::kShowMethod) {
      return false;
    }
    connection.send(message.createReply());
    if (onShow_) onShow_();
    return true;
  }

 private:
  std::function<void()> onShow_;
};

namespace {

const QString kConnectionName = QStringLiteral("vesk-single-instance");

// RequestName with "do not queue" (4): 1 is the name's primary owner, 3 a name owned by another.
QDBusMessage requestNameMessage() {
  QDBusMessage request = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
  request << QString::fromLatin1(SingleInstance::kService) << 4u;
  return request;
}

}  // namespace

// Shared with the thread that connects, which may outlive the object: it hands the connection
// over only while the object is there.
struct SingleInstance::Connecting {
  std::mutex mutex;
  bool gone = false;
};

SingleInstance::SingleInstance(std::optional<std::string> busAddress, std::function<void()> onShow)
    : address_(std::move(busAddress)), object_(std::make_unique<SingleInstanceObject>(std::move(onShow))) {}

SingleInstance::SingleInstance(QDBusConnection bus, std::function<void()> onShow)
    : bus_(std::move(bus)), object_(std::make_unique<SingleInstanceObject>(std::move(onShow))) {}

SingleInstance::~SingleInstance() {
  if (connecting_) {
    std::lock_guard lock(connecting_->mutex);
    connecting_->gone = true;
  }
  // Before the bus: a request still on its way is not answered to this object.
  requested_.reset();
  showing_.reset();
  if (registered_) bus_->unregisterObject(kPath);
  // A request still unanswered may give the name yet. Sent without waiting for the daemon; the
  // name goes with the connection anyway.
  if (owner_ || (asked_ && !settled_)) {
    QDBusMessage release = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
    release << QString::fromLatin1(kService);
    bus_->send(release);
  }
}

SingleInstance::Outcome SingleInstance::claim(std::function<void(Outcome)> later, std::chrono::milliseconds wait) {
  if (claiming_ || settled_) return settled_.value_or(Outcome::pending);
  begin();
  runEventsUntil([this] { return settled_.has_value(); }, wait);
  // The loser ends right after: its request to show the other dashboard leaves first.
  if (settled_ == Outcome::raisedOther) runEventsUntil([this] { return !showing_; }, kShowBudget);
  onClaimed_ = std::move(later);
  return settled_.value_or(Outcome::pending);
}

void SingleInstance::claimAgain(std::string busAddress, std::function<void(Outcome)> onClaimed) {
  if (claiming_ || owner_ || settled_ == Outcome::raisedOther) return;
  address_ = std::move(busAddress);
  onClaimed_ = std::move(onClaimed);
  settled_.reset();
  begin();
}

void SingleInstance::begin() {
  claiming_ = true;
  if (bus_ && bus_->isConnected()) {
    connected(bus_);
    return;
  }
  if (bus_ && address_) {
    // Lost: the next connect makes a new connection under the same name.
    bus_.reset();
    registered_ = false;
    asked_ = false;
    QDBusConnection::disconnectFromBus(kConnectionName);
  }
  // The address a bus left out at start is given means no bus: nothing would ever answer there.
  if (bus_ || !address_ || *address_ == platform::system::kNoSessionBusAddress) {
    settle(Outcome::unavailable);
    return;
  }
  connect();
}

void SingleInstance::connect() {
  if (!connecting_) connecting_ = std::make_shared<Connecting>();
  // Detached: a daemon stopped between its answer and the bus library's connect holds this
  // thread, never the main thread and never the quit.
  std::thread([connecting = connecting_, address = *address_, self = this, target = object_.get()] {
    platform::threads::nameCurrentThread("vesk-bus-claim");
    std::optional<QDBusConnection> bus = platform::system::connectToBusWithin(address, kConnectionName, kConnectBudget);
    std::lock_guard lock(connecting->mutex);
    if (connecting->gone) return;
    // Posted to the object that answers later starts, which lives on the claiming thread and goes
    // with this one (taking what is still posted to it along).
    QMetaObject::invokeMethod(target, [self, bus = std::move(bus)]() mutable { self->connected(std::move(bus)); },
                              Qt::QueuedConnection);
  }).detach();
}

void SingleInstance::connected(std::optional<QDBusConnection> bus) {
  if (!bus || !bus->isConnected()) {
    // The daemon did not answer within the budget: it may be stopped for a while, and a start
    // that gave up on it would run beside another for good.
    connectLater();
    return;
  }
  bus_ = std::move(bus);
  if (!registered_) registered_ = bus_->registerVirtualObject(kPath, object_.get());
  if (!registered_) {
    settle(Outcome::unavailable);
    return;
  }
  requestName();
}

void SingleInstance::connectLater() {
  QTimer::singleShot(kRetryInterval, object_.get(), [this] { connect(); });
}

void SingleInstance::requestName() {
  asked_ = true;
  requested_ = std::make_unique<QDBusPendingCallWatcher>(
      bus_->asyncCall(requestNameMessage(), static_cast<int>(kRequestBudget.count())));
  QObject::connect(requested_.get(), &QDBusPendingCallWatcher::finished, object_.get(), [this] { nameAnswered(); });
}

void SingleInstance::nameAnswered() {
  const QDBusReply<uint> requested = *requested_;
  // Not deleted inside its own signal.
  requested_.release()->deleteLater();
  if (requested.isValid() && (requested.value() == 1 || requested.value() == 4)) {
    owner_ = true;
    settle(Outcome::primary);
    return;
  }
  if (requested.isValid() && requested.value() == 3) {
    bus_->unregisterObject(kPath);
    registered_ = false;
    // The owner answers at once; this process ends whatever it says.
    const QDBusMessage show = QDBusMessage::createMethodCall(kService, kPath, kInterface, kShowMethod);
    showing_ =
        std::make_unique<QDBusPendingCallWatcher>(bus_->asyncCall(show, static_cast<int>(kShowBudget.count())));
    QObject::connect(showing_.get(), &QDBusPendingCallWatcher::finished, object_.get(), [this] { showAnswered(); });
    settle(Outcome::raisedOther);
    return;
  }
  if (!requested.isValid()) {
    const QDBusError::ErrorType error = requested.error().type();
    if (error == QDBusError::NoReply || error == QDBusError::Timeout) {
      // Unanswered in time: the daemon may have given the name all the same, so the object stays
      // and the request is made again; it comes back as this connection's own (4) if so.
      requestName();
      return;
    }
    if (error == QDBusError::Disconnected && address_) {
      claiming_ = false;
      begin();
      return;
    }
  }
  bus_->unregisterObject(kPath);
  registered_ = false;
  settle(Outcome::unavailable);
}

void SingleInstance::showAnswered() {
  showing_.release()->deleteLater();
  if (changed_) changed_();
}

void SingleInstance::settle(Outcome outcome) {
  claiming_ = false;
  settled_ = outcome;
  if (onClaimed_) onClaimed_(outcome);
  if (changed_) changed_();
}

void SingleInstance::runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds budget) {
  if (done() || budget <= std::chrono::milliseconds::zero()) return;
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  changed_ = [&loop] { loop.quit(); };
  limit.start(budget);
  while (!done() && limit.isActive()) loop.exec();
  changed_ = nullptr;
}

}  // namespace vesk::host::ui
