/*
 * Holds logind idle locks and screen saver suspensions on behalf of activities. `begin` and `end`
 * only record and post, while the blocking bus work runs on the serial queue. The ids in
 * `notStarted` are shared between threads under the mutex; `held` needs no lock because it is
 * touched only on the queue. An activity moves from the first to the second once its taking has
 * run and obtained something.
 */
#include "platform/system/LogindProcessActivityClient.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/system/BusConnection.h"

namespace vesk::platform::system {

LogindProcessActivityClient::LogindProcessActivityClient(QDBusConnection bus, ScreenSaverSuspension* screenSaver,
                                                         std::unique_ptr<runtime::SerialQueue> queue)
    : bus_(std::move(bus)), screenSaver_(screenSaver), queue_(std::move(queue)) {}

// Connects later, on the queue, when an idle lock is first needed. A failed attempt leaves no bus,
// so the next activity tries again.
LogindProcessActivityClient::LogindProcessActivityClient(std::string address, ScreenSaverSuspension* screenSaver,
                                                         std::unique_ptr<runtime::SerialQueue> queue)
    : address_(std::move(address)), screenSaver_(screenSaver), queue_(std::move(queue)) {}

LogindProcessActivityClient::~LogindProcessActivityClient() {
  {
    // Emptying the set first makes takings still queued return at once, so the wait below does not
    // sit through their bus calls.
    std::lock_guard lock(state_->mutex);
    state_->notStarted.clear();
  }
  // Waits for a taking in progress and then gives back what is left. The screen saver object must
  // therefore outlive this client.
  queue_->sync([this] {
    for (auto& [id, held] : state_->held) release(held);
    state_->held.clear();
  });
}

ProcessActivityToken LogindProcessActivityClient::begin(std::uint64_t options, std::string_view reason) {
  const bool idle = (options & ProcessActivityOptions::kIdleSystemSleepDisabled) != 0;
  const bool display = (options & ProcessActivityOptions::kIdleDisplaySleepDisabled) != 0 && screenSaver_ != nullptr;
  // Nothing to hold gives a null token, which `end` ignores. This includes a display request
  // without a screen saver object.
  if (!idle && !display) return {};
  const ProcessActivityToken token{next_++};
  {
    std::lock_guard lock(state_->mutex);
    // Must come before the post: a taking that does not find its id believes the activity has
    // already ended. The token is returned even if the taking later fails, which is only logged.
    state_->notStarted.insert(token.id);
  }
  queue_->post([this, id = token.id, options, reason = std::string(reason)] { acquire(id, options, reason); });
  return token;
}

void LogindProcessActivityClient::end(ProcessActivityToken token) {
  if (token.isNull()) return;
  {
    std::lock_guard lock(state_->mutex);
    // Not asked for yet: its taking is skipped, there is nothing to give back.
    if (state_->notStarted.erase(token.id) != 0) return;
  }
  // Its taking started, so this runs after it on the queue.
  queue_->post([this, id = token.id] {
    const auto found = state_->held.find(id);
    // Nothing is held when the taking failed or the activity was already ended.
    if (found == state_->held.end()) return;
    release(found->second);
    state_->held.erase(found);
  });
}

void LogindProcessActivityClient::acquire(std::uint64_t id, std::uint64_t options, const std::string& reason) {
  {
    std::lock_guard lock(state_->mutex);
    // Erasing the id under the lock decides the race with `end`: whichever erases it first
    // determines whether anything is taken.
    if (state_->notStarted.erase(id) == 0) return;
  }
  Held held;
  if ((options & ProcessActivityOptions::kIdleSystemSleepDisabled) != 0) held.inhibitor = inhibitIdle(reason);
  if ((options & ProcessActivityOptions::kIdleDisplaySleepDisabled) != 0 && screenSaver_ != nullptr) {
    held.screenSaver = screenSaver_->hold();
    if (!held.screenSaver) logger_.error("process_activity_screensaver_unavailable");
  }
  // One of two requested parts is enough to keep the entry; with neither there is nothing to give
  // back.
  if (held.inhibitor >= 0 || held.screenSaver) state_->held.emplace(id, held);
}

int LogindProcessActivityClient::inhibitIdle(const std::string& reason) {
  if (!bus_ && !address_.empty()) {
    bus_ = connectToBusWithin(address_, QStringLiteral("vesk-process-activity"), kBusBudget);
  }
  if (!bus_ || !bus_->isConnected()) {
    logger_.error("process_activity_inhibit_unavailable reason=%{public}s", "no bus");
    return -1;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
  call << QStringLiteral("idle") << QString::fromUtf8(kWho)
       << QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())) << QStringLiteral("block");
  const QDBusReply<QDBusUnixFileDescriptor> reply =
      bus_->call(call, QDBus::Block, static_cast<int>(kInhibitBudget.count()));
  if (!reply.isValid() || !reply.value().isValid()) {
    logger_.error("process_activity_inhibit_failed error=%{public}s", reply.error().name().toStdString());
    return -1;
  }
  // The reply object closes its copy; ours stays open until the activity ends.
  return ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
}

// Resets both fields, so releasing the same entry again does nothing.
void LogindProcessActivityClient::release(Held& held) {
  if (held.inhibitor >= 0) ::close(held.inhibitor);
  held.inhibitor = -1;
  if (held.screenSaver && screenSaver_ != nullptr) screenSaver_->release();
  held.screenSaver = false;
}

}  // namespace vesk::platform::system
