#pragma once

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/runtime/Executor.h"

namespace vesk::runtime::detail {

// What one started task shares with every task it awaits: the executor it runs on, its stop
// source, and what became of its owner's handle. Held by every frame of the task and by every
// pending resumption, so a resumption that arrives after the owner let go finds the state and
// never touches a freed frame.
//
// Thread: `resume` and `requestStop` may be called from any thread; everything else runs on the
// executor's thread (where the task and its `Task` handle live).
class TaskState : public std::enable_shared_from_this<TaskState> {
 public:
  enum class Phase { scheduled, running, suspended, finished };

  TaskState(Executor& executor, std::coroutine_handle<> root) : executor_(executor), root_(root) {}
  TaskState(const TaskState&) = delete;
  TaskState& operator=(const TaskState&) = delete;

  Executor& executor() const { return executor_; }
  std::stop_token stopToken() const { return stopSource_.get_token(); }
  // Stopped once the owner let go of a suspended task: even waits that ignore cancellation end
  // then, since none of the task's code will run again.
  std::stop_token abandonToken() const { return abandonSource_.get_token(); }
  void requestStop() { stopSource_.request_stop(); }
  bool stopRequested() const { return stopSource_.stop_requested(); }
  bool finished() const { return phase_.load(std::memory_order_acquire) == Phase::finished; }
  // A step of this task is running now: a caller on the executor's thread is inside the task.
  bool stepRunning() const { return phase_.load(std::memory_order_acquire) == Phase::running; }

  // Posts the first step of the root frame.
  void start();
  // Resumes `frame` (the root or a task it awaits) in a job on the executor, never inline.
  void resume(std::coroutine_handle<> frame);

  // The owner's handle is gone. Called from a step of this task itself, the task goes on and
  // frees itself when it ends; otherwise it is stopped and its frame is destroyed at the next
  // resumption without running any more of its code.
  void release();

  // Called at the final suspension of the root frame. Returns true when nobody holds the handle
  // any longer, in which case the caller destroys the frame.
  bool rootFinished();

  // Runs `notify` once the task has finished or was destroyed (right away when it already has).
  void whenFinished(std::function<void()> notify);

 private:
  void runStep(std::coroutine_handle<> frame);
  void dropUnrunStep();
  // Frees the root frame, later when a teardown is already running on this thread.
  void destroyRoot();
  void destroyRootNow();
  void notifyJoiners();
  friend class TeardownScope;

  Executor& executor_;
  std::coroutine_handle<> root_;
  std::stop_source stopSource_;
  std::stop_source abandonSource_;
  std::atomic<Phase> phase_{Phase::scheduled};
  std::atomic<bool> released_{false};
  std::atomic<bool> abandoned_{false};
  std::mutex joinersMutex_;
  bool joinersNotified_ = false;
  std::vector<std::function<void()>> joiners_;
};

// Reports a use of a task that the API forbids and ends the process: continuing would resume a
// frame twice or read a value that was never made.
[[noreturn]] void taskMisuse(const char* what);

// The part of every promise that awaiters need.
struct TaskPromiseBase {
  std::shared_ptr<TaskState> state;
  std::coroutine_handle<> continuation;
};

}  // namespace vesk::runtime::detail
