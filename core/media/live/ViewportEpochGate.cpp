/*
 * Holds one epoch number behind a mutex. Comparing and storing share one lock in `advance`, so two
 * threads offering the same newer epoch cannot both get true without a reset between them.
 */
#include "core/media/live/ViewportEpochGate.h"

namespace vesk::media {

bool ViewportEpochGate::advance(std::uint64_t epoch) {
  std::lock_guard lock(mutex_);
  if (currentEpoch_ < epoch) {
    currentEpoch_ = epoch;
    return true;
  }
  return false;
}

bool ViewportEpochGate::isCurrent(std::uint64_t epoch) const {
  std::lock_guard lock(mutex_);
  return currentEpoch_ == epoch;
}

std::uint64_t ViewportEpochGate::epoch() const {
  std::lock_guard lock(mutex_);
  return currentEpoch_;
}

void ViewportEpochGate::reset(std::uint64_t epoch) {
  std::lock_guard lock(mutex_);
  currentEpoch_ = epoch;
}

}  // namespace vesk::media
