/*
 * Carries a path update through three steps: the monitor's callback posts it to the queue,
 * `update` schedules it with the authority and arms a timer, and `publish` commits the token when
 * that timer fires. The generation taken in `start` travels with each update and the token with
 * each timer, so work queued before a restart or stop is recognised as old when it runs.
 */
#include "Vesk_Desktop_Host/control/NetworkPathObserver.h"

#include <utility>

namespace vesk::host {

std::shared_ptr<NetworkPathObserver> NetworkPathObserver::make(runtime::SerialQueue& queue,
                                                               MonitorFactory makeMonitor) {
  return std::shared_ptr<NetworkPathObserver>(new NetworkPathObserver(queue, std::move(makeMonitor)));
}

NetworkPathObserver::~NetworkPathObserver() {
  // The last reference may go anywhere; the monitor's thread and timer are ended here directly.
  if (monitor_) monitor_->cancel();
  if (pendingPublication_) queue_.cancel(*pendingPublication_);
}

void NetworkPathObserver::cancelMonitorAndPublication() {
  if (monitor_) monitor_->cancel();
  monitor_.reset();
  if (pendingPublication_) queue_.cancel(*pendingPublication_);
  pendingPublication_.reset();
}

bool NetworkPathObserver::start(Handler handler) {
  bool started = false;
  queue_.sync([this, &handler, &started] {
    cancelMonitorAndPublication();
    // Updates the old monitor has already posted carry an earlier generation, so `update` drops
    // them even though they run after this.
    const std::uint64_t generation = authority_.invalidate();
    monitor_ = makeMonitor_ ? makeMonitor_() : nullptr;
    if (!monitor_) return;
    std::weak_ptr<NetworkPathObserver> weak = weak_from_this();
    runtime::SerialQueue* queue = &queue_;
    auto shared = std::make_shared<Handler>(std::move(handler));
    // Called on the monitor's own thread: the update moves to the queue.
    auto result = monitor_->start([weak, queue, generation, shared](const Snapshot& snapshot) {
      // The weak pointer is locked only on the queue, so the monitor's thread never holds a
      // reference to the observer.
      queue->post([weak, generation, shared, snapshot] {
        if (auto self = weak.lock()) self->update(snapshot, generation, *shared);
      });
    });
    if (!result) {
      monitor_.reset();
      return;
    }
    started = true;
  });
  return started;
}

void NetworkPathObserver::stop() {
  queue_.sync([this] {
    authority_.invalidate();
    cancelMonitorAndPublication();
  });
}

void NetworkPathObserver::update(const Snapshot& snapshot, std::uint64_t generation, const Handler& handler) {
  if (generation != authority_.generation()) return;
  const auto now = static_cast<std::uint64_t>(queue_.nowMicros());
  const auto token = authority_.schedule(snapshot, generation, now, static_cast<std::uint64_t>(kDebounce.count()));
  // The earlier timer goes even when no token came back, since a path that flipped back must end
  // the wait it began. With changes at 0 ms and 200 ms, the first timer is dropped and the second
  // fires at about 550 ms.
  if (pendingPublication_) queue_.cancel(*pendingPublication_);
  pendingPublication_.reset();
  if (!token) return;
  std::weak_ptr<NetworkPathObserver> weak = weak_from_this();
  pendingPublication_ = queue_.postAfter(kDebounce, [weak, token = *token, handler] {
    if (auto self = weak.lock()) self->publish(token, handler);
  });
}

void NetworkPathObserver::publish(const session::DebouncedSnapshotAuthority<Snapshot>::Token& token,
                                  const Handler& handler) {
  const auto now = static_cast<std::uint64_t>(queue_.nowMicros());
  const std::optional<Snapshot> published = authority_.commit(token, now);
  // A refused token leaves `pendingPublication_` alone, as it may already name a newer timer.
  if (!published) return;
  pendingPublication_.reset();
  if (handler) handler(*published);
}

}  // namespace vesk::host
