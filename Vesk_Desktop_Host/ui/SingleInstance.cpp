#include "Vesk_Desktop_Host/ui/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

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

SingleInstance::SingleInstance(QDBusConnection bus, std::function<void()> onShow)
    : bus_(std::move(bus)), object_(std::make_unique<SingleInstanceObject>(std::move(onShow))) {}

SingleInstance::~SingleInstance() {
  if (registered_) {
    bus_.unregisterObject(kPath);
    bus_.unregisterService(kService);
  }
}

SingleInstance::Outcome SingleInstance::claim() {
  if (!bus_.isConnected()) return Outcome::unavailable;
  if (!bus_.registerVirtualObject(kPath, object_.get())) return Outcome::unavailable;
  if (bus_.registerService(kService)) {
    registered_ = true;
    return Outcome::primary;
  }
  bus_.unregisterObject(kPath);
  const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, kShowMethod);
  const QDBusMessage reply = bus_.call(call, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage ? Outcome::raisedOther : Outcome::unavailable;
}

}  // namespace vesk::host::ui
