/*
 * Runs a queue's jobs and timers in order on a ManualExecutor. Each post stores the job in the
 * shared State and gives the executor a small job that runs whatever is then at the front. Timers
 * sit in a TimerSchedule, and armWake keeps one executor timer for the next of them, which leads
 * to onWake. The executor's jobs hold the State by shared pointer and check alive first, since the
 * queue may be gone.
 */
#include "core/runtime/ManualSerialQueue.h"

#include <algorithm>
#include <utility>

namespace vesk::runtime {

ManualSerialQueue::ManualSerialQueue(ManualExecutor& executor, std::string name)
    : executor_(executor), name_(std::move(name)), state_(std::make_shared<State>()) {}

ManualSerialQueue::~ManualSerialQueue() {
  state_->alive = false;
  if (state_->wakeTimer != 0) executor_.cancel(state_->wakeTimer);
  // Dropping a job may free a task, which may post again (refused now): drop outside the lock.
  std::deque<Job> ready;
  {
    std::lock_guard lock(state_->mutex);
    ready.swap(state_->ready);
  }
  ready.clear();
}

void ManualSerialQueue::runJob(const std::shared_ptr<State>& state, Job& job) {
  // A sync from inside a job nests here; only the outermost call clears the flag, so isCurrent
  // stays true for the rest of the outer job.
  const bool outer = !state->running;
  state->running = true;
  job();
  if (outer) state->running = false;
}

void ManualSerialQueue::runOne(const std::shared_ptr<State>& state) {
  Job job;
  {
    std::lock_guard lock(state->mutex);
    // An earlier sync may have run the job this call was posted for, which leaves nothing to do.
    if (!state->alive || state->ready.empty()) return;
    job = std::move(state->ready.front());
    state->ready.pop_front();
  }
  runJob(state, job);
}

void ManualSerialQueue::post(Job job) {
  if (!state_->alive) {
    job = {};  // refused once the queue is going away
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->ready.push_back(std::move(job));
  }
  executor_.post([state = state_] { runOne(state); });
}

void ManualSerialQueue::sync(Job job) {
  // Inside a running job the waiting ones are not drained, as they would then run in the middle of
  // it.
  if (!state_->running) {
    while (pendingJobCount() > 0) runOne(state_);
  }
  runJob(state_, job);
}

TimerId ManualSerialQueue::postAfter(std::chrono::microseconds delay, std::chrono::microseconds leeway, Job job) {
  const TimerId id = state_->timers.add(dueAfter(executor_.nowMicros(), delay), toMicros(leeway), 0, std::move(job));
  armWake();
  return id;
}

TimerId ManualSerialQueue::postRepeating(std::chrono::microseconds interval, std::chrono::microseconds leeway,
                                         Job job) {
  // A period of 0 is what postAfter passes for a one-shot timer, so an interval of 0 becomes 1
  // microsecond.
  const Micros period = std::max<Micros>(1, toMicros(interval));
  const TimerId id = state_->timers.add(dueAfter(executor_.nowMicros(), std::chrono::microseconds(period)), toMicros(leeway), period, std::move(job));
  armWake();
  return id;
}

void ManualSerialQueue::cancel(TimerId id) {
  state_->timers.cancel(id);
  armWake();
}

// Keeps exactly one executor timer, at the next moment some timer of the queue must fire.
void ManualSerialQueue::armWake() {
  const auto wake = state_->timers.nextWakeMicros();
  if (state_->wakeTimer != 0) {
    if (wake && *wake == state_->wakeAtMicros) return;
    executor_.cancel(state_->wakeTimer);
    state_->wakeTimer = 0;
  }
  if (!wake) return;
  const Micros now = executor_.nowMicros();
  state_->wakeAtMicros = *wake;
  state_->wakeTimer = executor_.postAfter(std::chrono::microseconds(*wake > now ? *wake - now : 0),
                                          [state = state_, this] { onWake(state, this); });
}

void ManualSerialQueue::onWake(const std::shared_ptr<State>& state, ManualSerialQueue* queue) {
  if (!state->alive) return;
  // The executor timer has just fired. Its id must go before any job runs, because a job that adds
  // a timer calls armWake, which would take the old id for a wake still to come.
  state->wakeTimer = 0;
  ++state->wakeCount;
  const Micros now = queue->executor_.nowMicros();
  // A job may destroy the queue, so alive is read again before each timer and before the queue
  // pointer is used.
  while (state->alive) {
    auto timer = state->timers.takeNextDue(now);
    if (!timer) break;
    runJob(state, *timer->job);
  }
  if (state->alive) queue->armWake();
}

}  // namespace vesk::runtime
