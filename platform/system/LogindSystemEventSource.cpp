/*
 * Listens for logind's signals on a bus and turns them into system events for one handler. start
 * creates a receiver on the calling thread and posts watch to the queue, where the blocking D-Bus
 * calls run; watch connects logind's signals to the receiver's slots, and reposts itself while the
 * bus does not answer. The receiver and the stop flag are shared by start, stop and the queue's
 * jobs, so a job running late still has valid objects. stop sets the flag and drops the handler,
 * which may happen while watch is mid-call.
 */
#include "platform/system/LogindSystemEventSource.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusMessage>

#include <unistd.h>

#include "core/runtime/Logger.h"
#include "platform/system/BusConnection.h"
#include "platform/system/LogindSignalReceiver.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::platform::system {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

void LogindSignalReceiver::prepareForSleep(bool starting) {
  // logind sends true before sleep and false after it, so only false is a wake.
  if (!starting) emitEvent(SystemEvent::didWake);
}

void LogindSignalReceiver::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                    const QStringList&) {
  // PropertiesChanged names the interface whose properties changed; those of other interfaces are
  // passed over.
  if (interface != kSessionInterface) return;
  // A property missing from the map did not change or was only invalidated, and is not taken as
  // false. The two checks are independent, so one signal with Active true and IdleHint false emits
  // both events, the session first.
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

LogindSystemEventSource::LogindSystemEventSource() : LogindSystemEventSource(systemBusAddress()) {}

LogindSystemEventSource::LogindSystemEventSource(std::string address)
    : address_(std::move(address)), queue_(threads::makeSerialQueue("dev.vesk.logind-events")) {}

LogindSystemEventSource::LogindSystemEventSource(const QDBusConnection& bus)
    : bus_(std::make_unique<QDBusConnection>(bus)), queue_(threads::makeSerialQueue("dev.vesk.logind-events")) {}

LogindSystemEventSource::~LogindSystemEventSource() { stop(); }

runtime::Result<void, SystemError> LogindSystemEventSource::start(Handler handler) {
  // receiver_ marks the source as started; stop clears it, so a later start is accepted.
  if (receiver_) return runtime::fail(SystemError{SystemError::Kind::failed, "started twice"});
  if (bus_ && !bus_->isConnected()) {
    return runtime::fail(SystemError{SystemError::Kind::unavailable,
                                     "no system bus: " + bus_->lastError().message().toStdString()});
  }
  // The receiver lives on this thread, where the bus delivers its signals; the queue's jobs hold
  // it too, and the last holder has it deleted here. A source stopped meanwhile has dropped its
  // handler, so whatever a job still connects delivers nothing.
  std::shared_ptr<LogindSignalReceiver> receiver(new LogindSignalReceiver(std::move(handler)),
                                                 [](LogindSignalReceiver* r) { r->deleteLater(); });
  std::optional<QDBusConnection> given;
  if (bus_) given = *bus_;
  // Each start gets its own flag: a retry left from an earlier start still reads true in the old
  // one and ends.
  stopped_ = std::make_shared<std::atomic<bool>>(false);
  runtime::SerialQueue* queue = queue_.get();
  queue_->post([queue, receiver, given, address = address_, stopped = stopped_] {
    watch(*queue, receiver, given, address, stopped);
  });
  receiver_ = std::move(receiver);
  return {};
}

void LogindSystemEventSource::watch(runtime::SerialQueue& queue, std::shared_ptr<LogindSignalReceiver> receiver,
                                    std::optional<QDBusConnection> given, std::string address,
                                    std::shared_ptr<std::atomic<bool>> stopped) {
  // Ends a retry that was waiting when stop ran.
  if (stopped->load()) return;
  runtime::Logger log("Presence");
  // A daemon that does not answer may be stopped for a while: asked again until it answers or
  // the source stops. A bus without logind stays without it.
  const auto askAgain = [&](const char* reason) {
    log.error("system_events_unavailable reason=%{public}s retry_ms=%{public}ld", reason,
              static_cast<std::int64_t>(kBusRetrySpacing.count()));
    runtime::SerialQueue* again = &queue;
    queue.postAfter(std::chrono::duration_cast<std::chrono::microseconds>(kBusRetrySpacing),
                    [again, receiver, given, address, stopped] { watch(*again, receiver, given, address, stopped); });
  };
  std::optional<QDBusConnection> connected = given;
  // A given bus is reused on each retry; otherwise every attempt connects anew by address.
  if (!connected) connected = connectToBusWithin(address, QStringLiteral("vesk-logind-events"), kBusBudget);
  if (!connected) {
    askAgain("the system bus does not answer");
    return;
  }
  QDBusConnection bus = *connected;
  QDBusMessage hasOwner = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  hasOwner << kService;
  const QDBusReply<bool> owned = bus.call(hasOwner, QDBus::Block, static_cast<int>(kBusBudget.count()));
  // No valid reply means the daemon failed to answer and is worth another try; a valid false is an
  // answer, so it ends the watch below.
  if (!owned.isValid()) {
    askAgain("the system bus does not answer");
    return;
  }
  if (!owned.value()) {
    log.error("system_events_unavailable reason=%{public}s", "logind is not on the system bus");
    return;
  }
  // The calls above can each block for their budget, long enough for stop to have run meanwhile.
  if (stopped->load()) return;
  if (!bus.connect(kService, kManagerPath, kManagerInterface, QStringLiteral("PrepareForSleep"), receiver.get(),
                   SLOT(prepareForSleep(bool)))) {
    log.error("system_events_unavailable reason=%{public}s", "cannot watch PrepareForSleep");
    return;
  }
  // This process's own session; a process outside any session (a system service) only hears
  // wakes.
  QDBusMessage ask = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface,
                                                    QStringLiteral("GetSessionByPID"));
  ask << static_cast<quint32>(::getpid());
  const QDBusReply<QDBusObjectPath> session = bus.call(ask, QDBus::Block, static_cast<int>(kSessionBudget.count()));
  // PrepareForSleep is connected already, so returning here still leaves wakes reported.
  if (!session.isValid() || stopped->load()) return;
  const QString path = session.value().path();
  bus.connect(kService, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"), receiver.get(),
              SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
  bus.connect(kService, path, kSessionInterface, QStringLiteral("Unlock"), receiver.get(), SLOT(sessionUnlocked()));
}

void LogindSystemEventSource::stop() {
  if (!receiver_) return;
  // The flag goes first so the queue stops early; a job already past its check can still connect
  // signals, but the dropped handler makes them silent. If a job holds the last reference,
  // deleteLater still deletes the receiver on its own thread.
  stopped_->store(true);
  // The bus forgets a receiver's connections when the receiver is destroyed.
  receiver_->drop();
  receiver_.reset();
}

}  // namespace vesk::platform::system
