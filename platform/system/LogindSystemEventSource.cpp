#include "platform/system/LogindSystemEventSource.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusInterface>

#include <unistd.h>

#include "platform/system/LogindSignalReceiver.h"

namespace vesk::platform::system {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

void LogindSignalReceiver::prepareForSleep(bool starting) {
  if (!starting) emitEvent(SystemEvent::didWake);
}

void LogindSignalReceiver::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                    const QStringList&) {
  if (interface != kSessionInterface) return;
  if (auto active = changed.constFind(QStringLiteral("Active")); active != changed.constEnd() && active->toBool()) {
    emitEvent(SystemEvent::sessionDidBecomeActive);
  }
  if (auto idle = changed.constFind(QStringLiteral("IdleHint")); idle != changed.constEnd() && !idle->toBool()) {
    emitEvent(SystemEvent::screensDidWake);
  }
}

void LogindSignalReceiver::sessionUnlocked() { emitEvent(SystemEvent::sessionDidBecomeActive); }

void LogindSignalReceiver::emitEvent(SystemEvent event) {
  if (handler_) handler_(event);
}

LogindSystemEventSource::LogindSystemEventSource() = default;

LogindSystemEventSource::LogindSystemEventSource(const QDBusConnection& bus)
    : bus_(std::make_unique<QDBusConnection>(bus)) {}

LogindSystemEventSource::~LogindSystemEventSource() { stop(); }

runtime::Result<void, SystemError> LogindSystemEventSource::start(Handler handler) {
  if (receiver_) return runtime::fail(SystemError{SystemError::Kind::failed, "started twice"});
  QDBusConnection bus = bus_ ? *bus_ : QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    return runtime::fail(SystemError{SystemError::Kind::unavailable,
                                     "no system bus: " + bus.lastError().message().toStdString()});
  }
  QDBusConnectionInterface* names = bus.interface();
  if (names == nullptr || !names->isServiceRegistered(kService).value()) {
    return runtime::fail(SystemError{SystemError::Kind::unavailable, "logind is not on the system bus"});
  }
  auto receiver = std::make_unique<LogindSignalReceiver>(std::move(handler));
  if (!bus.connect(kService, kManagerPath, kManagerInterface, QStringLiteral("PrepareForSleep"), receiver.get(),
                   SLOT(prepareForSleep(bool)))) {
    return runtime::fail(SystemError{SystemError::Kind::failed, "cannot watch PrepareForSleep"});
  }
  // This process's own session; a process outside any session (a system service) only hears
  // wakes.
  QDBusInterface manager(kService, kManagerPath, kManagerInterface, bus);
  const QDBusReply<QDBusObjectPath> session =
      manager.call(QStringLiteral("GetSessionByPID"), static_cast<quint32>(::getpid()));
  if (session.isValid()) {
    const QString path = session.value().path();
    bus.connect(kService, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"), receiver.get(),
                SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    bus.connect(kService, path, kSessionInterface, QStringLiteral("Unlock"), receiver.get(),
                SLOT(sessionUnlocked()));
  }
  receiver_ = std::move(receiver);
  return {};
}

void LogindSystemEventSource::stop() {
  if (!receiver_) return;
  // The bus forgets a receiver's connections when the receiver is destroyed.
  receiver_->drop();
  receiver_.reset();
}

}  // namespace vesk::platform::system
