/*
 * Forwards each input-source call to the backend that active() picks under the lock. The pick
 * moves one way, from layouts to daemon, since nothing here clears daemon_. No timer runs: a
 * search happens only inside a forwarded call.
 */
#include "platform/inputsources/DaemonOrLayoutInputSources.h"

#include <utility>

namespace vesk::platform::inputsources {

// lastLook_ starts at construction time, so the first search waits a full interval; clock_ must
// stay declared before lastLook_, which calls it.
DaemonOrLayoutInputSources::DaemonOrLayoutInputSources(std::unique_ptr<InputSources> daemon,
                                                       std::unique_ptr<InputSources> layouts, DaemonOpener openDaemon,
                                                       Clock clock, Found found,
                                                       std::chrono::steady_clock::duration retryInterval)
    : daemon_(std::move(daemon)),
      layouts_(std::move(layouts)),
      openDaemon_(std::move(openDaemon)),
      clock_(std::move(clock)),
      found_(std::move(found)),
      retryInterval_(retryInterval),
      lastLook_(clock_()) {}

InputSources& DaemonOrLayoutInputSources::active() {
  if (daemon_) return *daemon_;
  const auto now = clock_();
  // With 10 s, a call 9 s after the last look uses the layouts; one at 10 s searches.
  if (openDaemon_ && now - lastLook_ >= retryInterval_) {
    // Set before the attempt, so a failed one also uses up the interval.
    lastLook_ = now;
    daemon_ = openDaemon_();
    if (daemon_) {
      // Runs with mutex_ held, so the callback must not call this object.
      if (found_) found_();
      return *daemon_;
    }
  }
  return *layouts_;
}

std::optional<InputSource> DaemonOrLayoutInputSources::current() {
  std::lock_guard lock(mutex_);
  return active().current();
}

std::vector<InputSource> DaemonOrLayoutInputSources::selectCapable() {
  std::lock_guard lock(mutex_);
  return active().selectCapable();
}

std::int32_t DaemonOrLayoutInputSources::select(const std::string& id) {
  std::lock_guard lock(mutex_);
  return active().select(id);
}

// Does not search, so polling this alone never finds a daemon.
bool DaemonOrLayoutInputSources::usesDaemon() {
  std::lock_guard lock(mutex_);
  return daemon_ != nullptr;
}

}  // namespace vesk::platform::inputsources
