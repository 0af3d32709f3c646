#pragma once

#include <memory>
#include <utility>

#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"

namespace vesk::host {

// The handle of one of the model's main-thread tasks that produce nothing. Copies share the
// task; two handles are equal when they are the same task (or both none). When the last copy
// goes, the task is let go as `runtime::Task` describes: dropped from inside its own step it
// runs on to its end, dropped from anywhere else it stops at its current wait. The model keeps
// the copy that matters in a field; keep other copies only briefly (a copy keeps a replaced
// task running until it is cancelled).
//
// A task that is waiting may hold state it must finish (a flag it clears at its end, a claim it
// completes), so a handle never lets go of one by accident: assigning over the last handle of a
// task that is waiting, neither finished nor cancelled, is a programming error that ends the
// process (as every misuse of a task does). Say what is meant instead: `replace` cancels the old task and
// takes the new one; `release` lets go of it without cancelling. A task letting go of its own
// handle from inside its step may assign: it runs on to its end.
class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(const TaskHandle&) = default;
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(const TaskHandle& other) {
    if (this != &other) take(other.task_);
    return *this;
  }
  TaskHandle& operator=(TaskHandle&& other) noexcept {
    if (this != &other) take(std::move(other.task_));
    return *this;
  }

  // Starts `task` on `executor` (its first step is posted, never run inside this call).
  static TaskHandle start(runtime::Task<void> task, runtime::Executor& executor) {
    TaskHandle handle;
    handle.task_ = std::make_shared<runtime::Task<void>>(std::move(task));
    handle.task_->start(executor);
    return handle;
  }

  explicit operator bool() const { return task_ != nullptr; }

  // Asks the task to stop: its sleeps and cancellable waits end early. None does nothing.
  void cancel() const {
    if (task_) task_->cancel();
  }
  bool isCancelled() const { return task_ && task_->isCancelled(); }
  bool done() const { return task_ && task_->done(); }
  // Holds a task that has neither finished nor been asked to stop.
  bool isRunning() const { return task_ && !task_->done() && !task_->isCancelled(); }

  // Cancels the task this handle holds (unless it is `next`'s) and takes `next`.
  void replace(TaskHandle next) {
    if (task_ && task_ != next.task_) task_->cancel();
    task_ = std::move(next.task_);
  }
  // Lets go of the task without cancelling it.
  void release() { task_.reset(); }

  // `co_await handle.join()` waits until the task has finished or was let go; not ended by the
  // waiter's own cancellation. Only for a handle that holds a task.
  auto join() const { return task_->join(); }

  friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.task_ == b.task_; }

 private:
  void take(std::shared_ptr<runtime::Task<void>> next) {
    if (isRunning() && task_ != next && task_.use_count() == 1 && !task_->isInsideOwnStep()) {
      runtime::detail::taskMisuse("a waiting task's handle was assigned over; use replace() or release()");
    }
    task_ = std::move(next);
  }

  std::shared_ptr<runtime::Task<void>> task_;
};

}  // namespace vesk::host
