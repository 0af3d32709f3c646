#include "platform/system/LogindSystemEventSource.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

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
  // wakes. logind is another process: the question is sent without waiting, and its answer (within
  // `kSessionBudget`) arrives on this thread's event loop, where the session's signals are
  // connected. A source stopped first drops the answer with its receiver.
  QDBusMessage ask = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface,
                                                    QStringLiteral("GetSessionByPID"));
  ask << static_cast<quint32>(::getpid());
  auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(ask, static_cast<int>(kSessionBudget.count())),
                                             receiver.get());
  LogindSignalReceiver* listener = receiver.get();
  QObject::connect(answer, &QDBusPendingCallWatcher::finished, listener,
                   [bus, listener](QDBusPendingCallWatcher* call) mutable {
    call->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> session = *call;
    if (!session.isValid()) return;
    const QString path = session.value().path();
    bus.connect(kService, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"), listener,
                SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    bus.connect(kService, path, kSessionInterface, QStringLiteral("Unlock"), listener, SLOT(sessionUnlocked()));
  });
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
