/*
 * Turns three D-Bus signals into SystemEvent values and passes them to one handler, on the thread
 * this object lives on.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "platform/system/SystemEventSource.h"

namespace vesk::platform::system {

// The Qt object whose slots receive logind's D-Bus signals; private to LogindSystemEventSource.
class LogindSignalReceiver final : public QObject {
  Q_OBJECT

 public:
  explicit LogindSignalReceiver(SystemEventSource::Handler handler) : handler_(std::move(handler)) {}

  // After this the slots still run when a signal arrives, but emitEvent finds an empty handler and
  // delivers nothing.
  void drop() { handler_ = nullptr; }

 public slots:
  void prepareForSleep(bool starting);
  void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
  void sessionUnlocked();

 private:
  void emitEvent(SystemEvent event);

  SystemEventSource::Handler handler_;
};

}  // namespace vesk::platform::system
