#pragma once

#include <cstdint>
#include <mutex>

#include "core/runtime/ThreadAnnotations.h"

namespace vesk::media {

// Keeps the current viewport epoch so that requests stamped with an older epoch do not act on a
// newer viewport. Each operation runs alone (a lock held for its few instructions, never while
// waiting on anything else), so an `advance` and an `isCurrent` from different threads never
// interleave. Thread-safe; an identity object, not copyable.
class ViewportEpochGate {
 public:
  explicit ViewportEpochGate(std::uint64_t epoch = 0) : currentEpoch_(epoch) {}
  ViewportEpochGate(const ViewportEpochGate&) = delete;
  ViewportEpochGate& operator=(const ViewportEpochGate&) = delete;

  // Moves to `epoch` and returns true only when it is strictly newer; an equal or older epoch
  // never moves the gate back.
  bool advance(std::uint64_t epoch);
  bool isCurrent(std::uint64_t epoch) const;
  std::uint64_t epoch() const;
  // Sets the epoch unconditionally; between sessions the gate is reset to 0.
  void reset(std::uint64_t epoch);

 private:
  mutable std::mutex mutex_;
  std::uint64_t currentEpoch_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::media
