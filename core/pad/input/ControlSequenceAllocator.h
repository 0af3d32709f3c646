#pragma once

#include <cstdint>
#include <mutex>

#include "core/runtime/ThreadAnnotations.h"

namespace vesk::input {

// Hands out control sequence numbers to any number of threads. 0 is never handed out: after 0
// and after the largest value comes 1, so two threads never receive the same number between
// wraps.
class ControlSequenceAllocator {
 public:
  // `start` is what `current` reports before the first `next`.
  explicit ControlSequenceAllocator(std::uint64_t start = 0) : value_(start) {}
  ControlSequenceAllocator(const ControlSequenceAllocator&) = delete;
  ControlSequenceAllocator& operator=(const ControlSequenceAllocator&) = delete;

  std::uint64_t next();
  void reset(std::uint64_t value);
  // The number handed out last (or the start value).
  std::uint64_t current() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t value_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::input
