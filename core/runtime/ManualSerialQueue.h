#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ThreadAnnotations.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/TimerSchedule.h"

namespace vesk::runtime {

// A serial queue for tests: its jobs and timers run on a ManualExecutor, on that executor's
// virtual time and thread, so a test drives the queue and the main executor together with
// `advance` and `runUntilIdle`. Timers follow the same leeway rule as the real queue.
// The executor outlives the queue; jobs still pending when the queue is destroyed are dropped.
// `post` may be called from any thread; the rest runs on the executor's thread.
class ManualSerialQueue final : public SerialQueue {
 public:
  ManualSerialQueue(ManualExecutor& executor, std::string name);
  ~ManualSerialQueue() override;
  ManualSerialQueue(const ManualSerialQueue&) = delete;
  ManualSerialQueue& operator=(const ManualSerialQueue&) = delete;

  using SerialQueue::postAfter;
  void post(Job job) override;
  TimerId postAfter(std::chrono::microseconds delay, std::chrono::microseconds leeway, Job job) override;
  TimerId postRepeating(std::chrono::microseconds interval, std::chrono::microseconds leeway, Job job) override;
  void cancel(TimerId id) override;
  const Clock& clock() const override { return executor_.clock(); }

  const std::string& name() const override { return name_; }
  bool isCurrent() const override { return state_->running; }
  // Runs the jobs submitted earlier, then `job`, all in place.
  void sync(Job job) override;

  // Wake-ups this queue took for its timers (to observe coalescing).
  std::size_t timerWakeCount() const { return state_->wakeCount; }
  std::size_t pendingJobCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->ready.size();
  }

 private:
  // Kept apart from the queue so that executor jobs outliving the queue see it is gone.
  struct State {
    std::atomic<bool> alive{true};
    bool running = false;
    std::mutex mutex;
    std::deque<Job> ready;  // guarded by `mutex`
    TimerSchedule timers;
    TimerId wakeTimer = 0;
    Micros wakeAtMicros = 0;
    std::size_t wakeCount = 0;
  };

  static void runOne(const std::shared_ptr<State>& state);
  static void runJob(const std::shared_ptr<State>& state, Job& job);
  void armWake();
  static void onWake(const std::shared_ptr<State>& state, ManualSerialQueue* queue);

  ManualExecutor& executor_;
  const std::string name_;
  std::shared_ptr<State> state_;
};

}  // namespace vesk::runtime
