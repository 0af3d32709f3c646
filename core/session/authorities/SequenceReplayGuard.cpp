/*
 * Filters sequence numbers using the highest one accepted and a set of recent ones, both under one
 * mutex. accept() makes its checks before it writes anything, then prunes the set.
 */
#include "core/session/authorities/SequenceReplayGuard.h"

#include <algorithm>
#include <utility>

namespace vesk::session {

SequenceReplayGuard::SequenceReplayGuard(std::uint64_t windowSize)
    : windowSize_(std::max(windowSize, kMinimumWindowSize)) {}

bool SequenceReplayGuard::accept(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  if (sequence == 0) return false;
  if (recent_.contains(sequence)) return false;
  // The first test keeps the unsigned subtraction from wrapping. With a window of 32 and a highest
  // of 100, 68 is refused and an unseen 69 passes.
  if (highest_ > windowSize_ && sequence <= highest_ - windowSize_) return false;
  highest_ = std::max(highest_, sequence);
  recent_.insert(sequence);
  // Numbers up to the floor can be forgotten, as the check above already refuses them.
  const std::uint64_t floor = highest_ >= windowSize_ ? highest_ - windowSize_ : 0;
  recent_.erase(recent_.begin(), recent_.upper_bound(floor));
  return true;
}

void SequenceReplayGuard::reset() {
  std::lock_guard lock(mutex_);
  highest_ = 0;
  recent_.clear();
}

std::uint64_t SequenceReplayGuard::highest() const {
  std::lock_guard lock(mutex_);
  return highest_;
}

std::set<std::uint64_t> SequenceReplayGuard::recent() const {
  std::lock_guard lock(mutex_);
  return recent_;
}

void SequenceReplayGuard::setHighest(std::uint64_t highest) {
  std::lock_guard lock(mutex_);
  highest_ = highest;
}

void SequenceReplayGuard::setRecent(std::set<std::uint64_t> recent) {
  std::lock_guard lock(mutex_);
  recent_ = std::move(recent);
}

}  // namespace vesk::session
