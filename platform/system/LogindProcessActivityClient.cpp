#include "platform/system/LogindProcessActivityClient.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace vesk::platform::system {

LogindProcessActivityClient::LogindProcessActivityClient(QDBusConnection bus, ScreenSaverSuspension* screenSaver)
    : bus_(std::move(bus)), screenSaver_(screenSaver) {}

LogindProcessActivityClient::~LogindProcessActivityClient() {
  for (auto& [id, held] : held_) release(held);
}

int LogindProcessActivityClient::inhibitIdle(std::string_view reason) {
  if (!bus_.isConnected()) {
    logger_.error("process_activity_inhibit_unavailable reason=%{public}s", "no bus");
    return -1;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
  call << QStringLiteral("idle") << QString::fromUtf8(kWho)
       << QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())) << QStringLiteral("block");
  const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, 5000);
  if (!reply.isValid() || !reply.value().isValid()) {
    logger_.error("process_activity_inhibit_failed error=%{public}s", reply.error().name().toStdString());
    return -1;
  }
  // The reply object closes its copy; ours stays open until the activity ends.
  return ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
}

ProcessActivityToken LogindProcessActivityClient::begin(std::uint64_t options, std::string_view reason) {
  Held held;
  if ((options & ProcessActivityOptions::kIdleSystemSleepDisabled) != 0) held.inhibitor = inhibitIdle(reason);
  if ((options & ProcessActivityOptions::kIdleDisplaySleepDisabled) != 0 && screenSaver_ != nullptr) {
    held.screenSaver = screenSaver_->hold();
    if (!held.screenSaver) logger_.error("process_activity_screensaver_unavailable");
  }
  if (held.inhibitor < 0 && !held.screenSaver) return {};
  const ProcessActivityToken token{next_++};
  held_.emplace(token.id, held);
  return token;
}

void LogindProcessActivityClient::end(ProcessActivityToken token) {
  const auto found = held_.find(token.id);
  if (found == held_.end()) return;
  release(found->second);
  held_.erase(found);
}

void LogindProcessActivityClient::release(Held& held) {
  if (held.inhibitor >= 0) ::close(held.inhibitor);
  held.inhibitor = -1;
  if (held.screenSaver && screenSaver_ != nullptr) screenSaver_->release();
  held.screenSaver = false;
}

}  // namespace vesk::platform::system
