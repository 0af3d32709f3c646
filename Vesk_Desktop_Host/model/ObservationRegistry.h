#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "Vesk_Desktop_Host/model/HostAppProperty.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::host {

// Through it the model's observed properties tell views about changes. Two ways to observe:
// an observer that hears every change with the property's name (the headless entry's status
// line, a Qt signal bridge), and tracking, which records what a view read and calls back once
// at the first later change of any of those properties, so that the view refreshes and tracks
// again.
//
// Calls arrive synchronously, right after the new value is stored, on the model's thread. An
// observer may add or remove observers and read the model; one removed during a notification is
// not called afterwards.
//
// Thread: the main thread only, like the model.
class ObservationRegistry {
 public:
  using ObserverID = std::uint64_t;
  using Observer = std::function<void(HostAppProperty)>;

  ObservationRegistry() = default;
  ObservationRegistry(const ObservationRegistry&) = delete;
  ObservationRegistry& operator=(const ObservationRegistry&) = delete;

  // Calls `observer` after every change of any observed property until it is removed.
  ObserverID addObserver(Observer observer);
  // Unknown ids are ignored.
  void removeObserver(ObserverID id);

  // Runs `read` and records the observed properties it reads; the first later change of any of
  // them calls `onChange` once. Nothing read means no call.
  void track(const std::function<void()>& read, std::function<void()> onChange);

  // Called by the properties themselves.
  void access(HostAppProperty property);
  void didChange(HostAppProperty property);

 private:
  using PropertySet = std::bitset<kHostAppPropertyCount>;
  struct Tracking {
    PropertySet properties;
    std::function<void()> onChange;
  };

  ObserverID nextID_ = 1;
  std::map<ObserverID, Observer> observers_;
  std::map<ObserverID, Tracking> trackings_;
  // Reads being recorded, innermost last (a view may track inside another's read).
  std::vector<PropertySet*> readScopes_;
  runtime::ThreadChecker thread_;
};

}  // namespace vesk::host
