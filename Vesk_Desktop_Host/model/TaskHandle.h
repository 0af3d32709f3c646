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
class TaskHandle {
 public:
  TaskHandle() = default;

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

  // `co_await handle.join()` waits until the task has finished or was let go; not ended by the
  // waiter's own cancellation. Only for a handle that holds a task.
  auto join() const { return task_->join(); }

  friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.task_ == b.task_; }

 private:
  std::shared_ptr<runtime::Task<void>> task_;
};

}  // namespace vesk::host
