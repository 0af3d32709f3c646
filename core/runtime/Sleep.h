#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/runtime/Executor.h"
#include "core/runtime/TaskState.h"

namespace vesk::runtime {

enum class SleepOutcome { elapsed, cancelled };

namespace detail {

// Shared by the timer job and the stop callback: whichever comes first resumes the task.
struct SleepWake {
  std::atomic<bool> woken{false};
  std::atomic<SleepOutcome> outcome{SleepOutcome::elapsed};
  std::shared_ptr<TaskState> task;
  std::coroutine_handle<> frame;

  bool wake(SleepOutcome how) {
    if (woken.exchange(true)) return false;
    outcome.store(how);
    task->resume(frame);
    return true;
  }
};

class SleepAwaiter {
 public:
  SleepAwaiter(Executor& timers, std::chrono::microseconds delay) : timers_(timers), delay_(delay) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;

  bool await_ready() const noexcept { return false; }

  template <class P>
  bool await_suspend(std::coroutine_handle<P> frame) {
    std::shared_ptr<TaskState> task = frame.promise().state;
    if (task->stopRequested()) {
      outcome_ = SleepOutcome::cancelled;
      return false;
    }
    wake_ = std::make_shared<SleepWake>();
    wake_->task = std::move(task);
    wake_->frame = frame;
    const TimerId timer = timers_.postAfter(delay_, [wake = wake_] { wake->wake(SleepOutcome::elapsed); });
    // Registered after the timer so that a stop already requested cancels it at once.
    Executor* timers = &timers_;
    stopCallback_.emplace(wake_->task->stopToken(), [wake = wake_, timers, timer] {
      if (wake->wake(SleepOutcome::cancelled)) timers->cancel(timer);
    });
    return true;
  }

  SleepOutcome await_resume() {
    stopCallback_.reset();
    return wake_ ? wake_->outcome.load() : outcome_;
  }

 private:
  Executor& timers_;
  std::chrono::microseconds delay_;
  SleepOutcome outcome_ = SleepOutcome::elapsed;
  std::shared_ptr<SleepWake> wake_;
  std::optional<std::stop_callback<std::function<void()>>> stopCallback_;
};

}  // namespace detail

// `co_await sleepFor(executor, 2700s)` inside a task: waits on `executor`'s clock (timers of the
// executor), resuming on the task's executor. Ends early with `cancelled` once the task is asked
// to stop; a task already asked to stop does not wait at all.
inline detail::SleepAwaiter sleepFor(Executor& executor, std::chrono::microseconds delay) {
  return detail::SleepAwaiter(executor, delay);
}

// Waits until `deadlineMicros` on `executor`'s clock; a deadline already passed waits for no time.
inline detail::SleepAwaiter sleepUntil(Executor& executor, Micros deadlineMicros) {
  const Micros now = executor.nowMicros();
  const auto delay = deadlineMicros > now ? std::chrono::microseconds(deadlineMicros - now) : std::chrono::microseconds(0);
  return detail::SleepAwaiter(executor, delay);
}

}  // namespace vesk::runtime
