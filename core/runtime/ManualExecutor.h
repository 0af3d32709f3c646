#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "core/runtime/Executor.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::runtime {

// An executor on virtual time for tests: nothing runs until the test asks, and waits of
// minutes pass in microseconds. Jobs may be posted from any thread; they run on the thread
// that calls `runUntilIdle` or `advance`.
class ManualExecutor final : public Executor {
 public:
  explicit ManualExecutor(Micros start = 1'000'000) : clock_(start) {}
  // Drops every job still pending, unrun. Jobs posted while they are being dropped are dropped
  // too, at once.
  ~ManualExecutor() override;
  ManualExecutor(const ManualExecutor&) = delete;
  ManualExecutor& operator=(const ManualExecutor&) = delete;

  void post(Job job) override;
  TimerId postAfter(std::chrono::microseconds delay, Job job) override;
  void cancel(TimerId id) override;
  const Clock& clock() const override { return clock_; }

  // Runs ready jobs (and the jobs they post) without moving time. Returns how many ran.
  std::size_t runUntilIdle();
  // Moves time forward by `d`, firing due timers in time order and running what they post.
  void advance(std::chrono::microseconds d);
  // Runs everything, jumping time to each next timer, until nothing is left or `limit` passes.
  void runAll(std::chrono::microseconds limit = std::chrono::hours(24 * 365));
  // Number of jobs ready now plus timers still pending.
  std::size_t pendingCount() const;
  // Time of the earliest pending timer, if any.
  bool nextTimerMicros(Micros& out) const;

 private:
  bool runOneReady();
  bool fireOneDue(Micros limit);

  FakeClock clock_;
  mutable std::mutex mutex_;
  std::deque<Job> ready_ VESK_GUARDED_BY(mutex_);
  // Ordered by (due time, id) so that timers with equal deadlines fire in posting order.
  std::map<std::pair<Micros, TimerId>, Job> timers_ VESK_GUARDED_BY(mutex_);
  std::map<TimerId, Micros> dueOf_ VESK_GUARDED_BY(mutex_);
  TimerId nextId_ VESK_GUARDED_BY(mutex_) = 1;
  bool closed_ VESK_GUARDED_BY(mutex_) = false;
};

}  // namespace vesk::runtime
