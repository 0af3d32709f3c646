#include "Vesk_Desktop_Host/ui/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QMetaObject>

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

// Shared with the thread that connects for `claimAgain`, which may outlive the object: it hands
// the connection over only while the object is there.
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
  if (registered_) {
    bus_->unregisterObject(kPath);
    // Sent without waiting for the daemon; the name goes with the connection anyway.
    QDBusMessage release = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
    release << QString::fromLatin1(kService);
    bus_->send(release);
  }
}

SingleInstance::Outcome SingleInstance::claim() {
  if (!bus_ && address_) {
    bus_ = platform::system::connectToBusFromStart(*address_, kConnectionName, kConnectBudget);
  }
  if (!bus_ || !bus_->isConnected()) return Outcome::unavailable;
  if (!bus_->registerVirtualObject(kPath, object_.get())) return Outcome::unavailable;
  const QDBusReply<uint> requested =
      bus_->call(requestNameMessage(), QDBus::Block, static_cast<int>(kRequestBudget.count()));
  if (requested.isValid() && requested.value() == 1) {
    registered_ = true;
    return Outcome::primary;
  }
  bus_->unregisterObject(kPath);
  if (!requested.isValid() || requested.value() != 3) return Outcome::unavailable;
  const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, kShowMethod);
  const QDBusMessage reply = bus_->call(call, QDBus::Block, static_cast<int>(kShowBudget.count()));
  return reply.type() == QDBusMessage::ReplyMessage ? Outcome::raisedOther : Outcome::unavailable;
}

void SingleInstance::claimAgain(std::string busAddress, std::function<void(Outcome)> onClaimed) {
  if (registered_ || claiming_) return;
  claiming_ = true;
  onClaimed_ = std::move(onClaimed);
  if (!connecting_) connecting_ = std::make_shared<Connecting>();
  // Detached: a daemon stopped between its answer and the bus library's connect holds this
  // thread, never the main thread and never the quit.
  std::thread([connecting = connecting_, address = std::move(busAddress), self = this, target = object_.get()] {
    platform::threads::nameCurrentThread("vesk-bus-claim");
    std::optional<QDBusConnection> bus = platform::system::connectToBusWithin(address, kConnectionName, kConnectBudget);
    std::lock_guard lock(connecting->mutex);
    if (connecting->gone) return;
    // Posted to the object that answers later starts, which lives on the main thread and goes with
    // this one (taking what is still posted to it along).
    QMetaObject::invokeMethod(target, [self, bus = std::move(bus)]() mutable { self->requestName(std::move(bus)); },
                              Qt::QueuedConnection);
  }).detach();
}

void SingleInstance::requestName(std::optional<QDBusConnection> bus) {
  if (!bus || !bus->isConnected()) {
    finishClaim(Outcome::unavailable);
    return;
  }
  bus_ = std::move(bus);
  if (!bus_->registerVirtualObject(kPath, object_.get())) {
    finishClaim(Outcome::unavailable);
    return;
  }
  requested_ = std::make_unique<QDBusPendingCallWatcher>(
      bus_->asyncCall(requestNameMessage(), static_cast<int>(kRequestBudget.count())));
  QObject::connect(requested_.get(), &QDBusPendingCallWatcher::finished, object_.get(), [this] { nameAnswered(); });
}

void SingleInstance::nameAnswered() {
  const QDBusReply<uint> requested = *requested_;
  // Not deleted inside its own signal.
  requested_.release()->deleteLater();
  if (requested.isValid() && requested.value() == 1) {
    registered_ = true;
    finishClaim(Outcome::primary);
    return;
  }
  bus_->unregisterObject(kPath);
  if (!requested.isValid() || requested.value() != 3) {
    finishClaim(Outcome::unavailable);
    return;
  }
  // Sent without waiting: the owner answers at once, and this process ends whatever it says.
  bus_->send(QDBusMessage::createMethodCall(kService, kPath, kInterface, kShowMethod));
  finishClaim(Outcome::raisedOther);
}

void SingleInstance::finishClaim(Outcome outcome) {
  claiming_ = false;
  if (onClaimed_) onClaimed_(outcome);
}

}  // namespace vesk::host::ui
