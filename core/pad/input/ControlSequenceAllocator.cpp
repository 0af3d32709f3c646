/*
 * Steps a counter under a lock, so `reset(41)` makes the following `next` return 42.
 */
#include "core/pad/input/ControlSequenceAllocator.h"

#include <limits>

namespace vesk::input {

std::uint64_t ControlSequenceAllocator::next() {
  std::lock_guard lock(mutex_);
  // Adding 1 to the largest value would wrap to 0, so that case restarts at 1.
  value_ = (value_ == 0 || value_ == std::numeric_limits<std::uint64_t>::max()) ? 1 : value_ + 1;
  return value_;
}

void ControlSequenceAllocator::reset(std::uint64_t value) {
  std::lock_guard lock(mutex_);
  value_ = value;
}

std::uint64_t ControlSequenceAllocator::current() const {
  std::lock_guard lock(mutex_);
  return value_;
}

}  // namespace vesk::input
