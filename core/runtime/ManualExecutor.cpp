/*
 * Runs posted jobs and timers on a clock that moves only when the owner asks. Both kinds of job
 * wait in containers under one mutex, and runOneReady and fireOneDue each take one out under the
 * lock and call it after unlocking, so a running job may post or cancel. The public run methods
 * are loops over those two: ready jobs go first, then the earliest timer within a limit.
 */
#include "core/runtime/ManualExecutor.h"

namespace vesk::runtime {

ManualExecutor::~ManualExecutor() {
  // Dropping a job may free a task, which may post again: drop outside the lock until empty.
  for (;;) {
    std::deque<Job> ready;
    std::map<std::pair<Micros, TimerId>, Job> timers;
    {
      std::lock_guard lock(mutex_);
      // Once this is set, post and postAfter refuse new work, so what the dropped jobs post cannot
      // refill the containers and a later pass finds both empty.
      closed_ = true;
      if (ready_.empty() && timers_.empty()) return;
      ready.swap(ready_);
      timers.swap(timers_);
      dueOf_.clear();
    }
  }
}

void ManualExecutor::post(Job job) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    job = {};  // refused: dropped outside the lock
    return;
  }
  ready_.push_back(std::move(job));
}

TimerId ManualExecutor::postAfter(std::chrono::microseconds delay, Job job) {
  const Micros due = dueAfter(clock_.nowMicros(), delay);
  std::unique_lock lock(mutex_);
  const TimerId id = nextId_++;
  if (closed_) {
    lock.unlock();
    job = {};
    return id;
  }
  timers_.emplace(std::make_pair(due, id), std::move(job));
  dueOf_.emplace(id, due);
  return id;
}

void ManualExecutor::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  auto it = dueOf_.find(id);
  // A timer that has fired or was cancelled before has no entry here, so cancelling it again does
  // nothing.
  if (it == dueOf_.end()) return;
  timers_.erase({it->second, id});
  dueOf_.erase(it);
}

bool ManualExecutor::runOneReady() {
  Job job;
  {
    std::lock_guard lock(mutex_);
    if (ready_.empty()) return false;
    job = std::move(ready_.front());
    ready_.pop_front();
  }
  job();
  return true;
}

bool ManualExecutor::fireOneDue(Micros limit) {
  Job job;
  {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return false;
    auto it = timers_.begin();
    if (it->first.first > limit) return false;
    // Time only moves forward: an overdue timer runs at the present time instead of turning the
    // clock back.
    if (it->first.first > clock_.nowMicros()) clock_.set(it->first.first);
    job = std::move(it->second);
    dueOf_.erase(it->first.second);
    timers_.erase(it);
  }
  job();
  return true;
}

std::size_t ManualExecutor::runUntilIdle() {
  std::size_t count = 0;
  for (;;) {
    while (runOneReady()) ++count;
    // Timers already due (delay zero, or time moved by the test) fire without moving time.
    if (!fireOneDue(clock_.nowMicros())) break;
    ++count;
  }
  return count;
}

void ManualExecutor::advance(std::chrono::microseconds d) {
  const Micros target = dueAfter(clock_.nowMicros(), d);
  runUntilIdle();
  while (fireOneDue(target)) runUntilIdle();
  // The last timer may be due before the target. From 1000000 with a target of 1000010 and one
  // timer at 1000004, the clock stops at 1000004 for that job and ends at 1000010.
  clock_.set(target);
  runUntilIdle();
}

void ManualExecutor::runAll(std::chrono::microseconds limit) {
  const Micros end = dueAfter(clock_.nowMicros(), limit);
  runUntilIdle();
  while (fireOneDue(end)) runUntilIdle();
}

std::size_t ManualExecutor::pendingCount() const {
  std::lock_guard lock(mutex_);
  return ready_.size() + timers_.size();
}

bool ManualExecutor::nextTimerMicros(Micros& out) const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) return false;
  out = timers_.begin()->first.first;
  return true;
}

}  // namespace vesk::runtime
