#include "Vesk_Desktop_Host/ui/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>

#include "platform/system/BusConnection.h"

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

SingleInstance::SingleInstance(std::optional<std::string> busAddress, std::function<void()> onShow)
    : address_(std::move(busAddress)), object_(std::make_unique<SingleInstanceObject>(std::move(onShow))) {}

SingleInstance::SingleInstance(QDBusConnection bus, std::function<void()> onShow)
    : bus_(std::move(bus)), object_(std::make_unique<SingleInstanceObject>(std::move(onShow))) {}

SingleInstance::~SingleInstance() {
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
    bus_ = platform::system::connectToBusFromStart(*address_, QStringLiteral("vesk-single-instance"), kConnectBudget);
  }
  if (!bus_ || !bus_->isConnected()) return Outcome::unavailable;
  if (!bus_->registerVirtualObject(kPath, object_.get())) return Outcome::unavailable;
  // RequestName with "do not queue" (4): 1 is the name's primary owner, 3 a name owned by another.
  QDBusMessage request = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
  request << QString::fromLatin1(kService) << 4u;
  const QDBusReply<uint> requested = bus_->call(request, QDBus::Block, static_cast<int>(kRequestBudget.count()));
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

}  // namespace vesk::host::ui
