/*
 * Keeps lasting observers and one-shot trackings in two maps that share one id counter, and
 * notifies both when a property changes. While `track` runs a read, its property set is on top of
 * a stack, where `access` marks what is read. `didChange` fires and removes the trackings holding
 * the changed property first, then calls the observers.
 */
#include "Vesk_Desktop_Host/model/ObservationRegistry.h"

#include <utility>

namespace vesk::host {

ObservationRegistry::ObserverID ObservationRegistry::addObserver(Observer observer) {
  thread_.check();
  const ObserverID id = nextID_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void ObservationRegistry::removeObserver(ObserverID id) {
  thread_.check();
  observers_.erase(id);
}

void ObservationRegistry::track(const std::function<void()>& read, std::function<void()> onChange) {
  thread_.check();
  PropertySet properties;
  readScopes_.push_back(&properties);
  struct PopScope {
    std::vector<PropertySet*>& scopes;
    // Runs on an exception from `read` too, so the stack never keeps a pointer to the local
    // `properties`.
    ~PopScope() { scopes.pop_back(); }
  } pop{readScopes_};
  read();
  if (properties.none()) return;
  trackings_.emplace(nextID_++, Tracking{properties, std::move(onChange)});
}

void ObservationRegistry::access(HostAppProperty property) {
  // A read outside `track` leaves no record. In nested tracking only the innermost set is marked,
  // so the outer one doesn't fire for that read.
  if (readScopes_.empty()) return;
  readScopes_.back()->set(static_cast<std::size_t>(property));
}

void ObservationRegistry::didChange(HostAppProperty property) {
  thread_.check();
  const auto bit = static_cast<std::size_t>(property);

  // Trackings fire once: take them out before calling, so a callback that tracks again
  // registers a fresh one.
  std::vector<std::function<void()>> fired;
  for (auto it = trackings_.begin(); it != trackings_.end();) {
    if (it->second.properties.test(bit)) {
      fired.push_back(std::move(it->second.onChange));
      it = trackings_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& onChange : fired) {
    if (onChange) onChange();
  }

  // Observers may change the map while they run, so the ids are copied first; an observer added
  // meanwhile is not called for this change.
  std::vector<ObserverID> ids;
  ids.reserve(observers_.size());
  for (const auto& entry : observers_) ids.push_back(entry.first);
  for (const ObserverID id : ids) {
    auto it = observers_.find(id);
    if (it == observers_.end()) continue;
    // A copy: the observer may remove itself while it runs.
    Observer observer = it->second;
    observer(property);
  }
}

}  // namespace vesk::host
