#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime/ThreadAnnotations.h"

namespace vesk::input {

// Hands the newest value of a producer to a consumer on another thread, keeping only the
// latest: a newer value replaces one not yet taken. The producer is told when to schedule a
// drain (once per burst, not per value); each taken value carries the epoch it was taken in,
// and the consumer applies a result only while that epoch is current, so that work prepared
// before an `invalidate` is dropped.
//
// Any thread may call any operation. The actions given to `performIfCurrent` and `invalidate`
// run under the mailbox's lock, which makes applying and invalidating mutually exclusive; an
// action must not call the mailbox again (the lock is not re-entrant).
template <class Value>
class LatestPreparationMailbox {
 public:
  struct Taken {
    Value value;
    std::uint64_t epoch;
  };

  LatestPreparationMailbox() = default;
  LatestPreparationMailbox(const LatestPreparationMailbox&) = delete;
  LatestPreparationMailbox& operator=(const LatestPreparationMailbox&) = delete;

  // Stores `value`, discarding any untaken one. True when the caller must schedule a drain.
  bool post(Value value) {
    std::lock_guard lock(mutex_);
    latest_ = std::move(value);
    if (scheduled_) return false;
    scheduled_ = true;
    return true;
  }

  // The untaken value with the current epoch. The drain keeps taking until this returns none;
  // only then does the next `post` ask for a new drain.
  std::optional<Taken> take() {
    std::lock_guard lock(mutex_);
    if (!latest_) {
      scheduled_ = false;
      return std::nullopt;
    }
    Taken taken{std::move(*latest_), epoch_};
    latest_.reset();
    return taken;
  }

  // Runs `action` under the lock when `epoch` is still current.
  template <class Action>
  void performIfCurrent(std::uint64_t epoch, Action&& action) {
    std::lock_guard lock(mutex_);
    if (epoch == epoch_) std::forward<Action>(action)();
  }

  // Starts a new epoch (wrapping to 0), discards any untaken value and runs `action` under the
  // lock. A drain already scheduled still runs, finds nothing and re-arms the mailbox.
  template <class Action>
  void invalidate(Action&& action) {
    std::lock_guard lock(mutex_);
    ++epoch_;
    latest_.reset();
    std::forward<Action>(action)();
  }
  void invalidate() {
    invalidate([] {});
  }

  std::uint64_t epoch() const {
    std::lock_guard lock(mutex_);
    return epoch_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Value> latest_ VESK_GUARDED_BY(mutex_);
  bool scheduled_ VESK_GUARDED_BY(mutex_) = false;
  std::uint64_t epoch_ VESK_GUARDED_BY(mutex_) = 0;
};

}  // namespace vesk::input
