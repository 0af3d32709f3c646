#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/runtime/Executor.h"

namespace vesk::runtime {

// The timers of one serial queue, with time passed in: one-shot and repeating timers, each
// with a leeway within which it may fire late. The queue wakes once at the earliest moment by
// which some timer must fire (its due time plus leeway) and then fires every timer already due,
// so timers whose windows overlap share one wake-up, and none fires before its due time or
// after its due time plus leeway (when the queue is not held up by long jobs).
// Not thread-safe: the owning queue guards it.
class TimerSchedule {
 public:
  using Job = Executor::Job;

  struct DueTimer {
    TimerId id;
    Micros dueMicros;
    std::shared_ptr<Job> job;
  };

  // `intervalMicros` 0 makes a one-shot timer. Returns a non-zero id.
  TimerId add(Micros dueMicros, Micros leewayMicros, Micros intervalMicros, Job job);
  // Returns false for unknown or finished timers.
  bool cancel(TimerId id);
  bool empty() const { return timers_.empty(); }
  std::size_t size() const { return timers_.size(); }
  // When the queue has to wake next, if any timer is pending.
  std::optional<Micros> nextWakeMicros() const;
  // Takes every timer due at `nowMicros`, in due order; a repeating timer is put back at its next
  // due time after `nowMicros` (missed periods are skipped, not fired in a burst).
  std::vector<DueTimer> takeDue(Micros nowMicros);
  // The earliest timer due at `nowMicros`, taken as `takeDue` takes it.
  std::optional<DueTimer> takeNextDue(Micros nowMicros);

 private:
  struct Entry {
    Micros dueMicros;
    Micros leewayMicros;
    Micros intervalMicros;
    std::shared_ptr<Job> job;
  };

  TimerId nextId_ = 1;
  std::map<TimerId, Entry> timers_;
  std::map<std::pair<Micros, TimerId>, TimerId> byDue_;
};

}  // namespace vesk::runtime
