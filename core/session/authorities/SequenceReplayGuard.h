#pragma once

#include "core/runtime/ThreadAnnotations.h"

#include <cstdint>
#include <mutex>
#include <set>

namespace vesk::session {

// Accepts each positive sequence number at most once and rejects numbers that have fallen too
// far behind the highest one seen, so that a replayed or badly delayed message is dropped before
// it takes effect. Inside a sliding window below the highest accepted number it remembers
// exactly which numbers it has accepted (they may arrive out of order); at or below the window's
// floor it rejects everything. There is no upper bound: a number far ahead moves the window.
//
// Thread-safe: each call checks and records as one step.
class SequenceReplayGuard {
 public:
  static constexpr std::uint64_t kMinimumWindowSize = 32;

  // The window is the larger of `windowSize` and 32.
  explicit SequenceReplayGuard(std::uint64_t windowSize);
  SequenceReplayGuard(const SequenceReplayGuard&) = delete;
  SequenceReplayGuard& operator=(const SequenceReplayGuard&) = delete;

  // True when `sequence` is positive, new and recent enough; it is then recorded. A rejection
  // changes nothing.
  bool accept(std::uint64_t sequence);
  // Forgets every number; the window size stays.
  void reset();

  std::uint64_t windowSize() const { return windowSize_; }
  std::uint64_t highest() const;
  std::set<std::uint64_t> recent() const;
  void setHighest(std::uint64_t highest);
  void setRecent(std::set<std::uint64_t> recent);

 private:
  const std::uint64_t windowSize_;
  mutable std::mutex mutex_;
  std::uint64_t highest_ VESK_GUARDED_BY(mutex_) = 0;
  std::set<std::uint64_t> recent_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::session
