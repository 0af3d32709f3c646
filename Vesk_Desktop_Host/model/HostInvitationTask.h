#pragma once

#include <utility>

#include "Vesk_Desktop_Host/model/TaskHandle.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"

namespace vesk::host {

// Holds at most one invitation operation. `run` on a busy holder drops the new operation; the
// operation clears the holder when it ends, however it ends (a task cancelled before it began
// clears it without running the operation). Session end and shutdown cancel the held task;
// destroying the holder only lets go of it. Main thread.
class HostInvitationTask {
 public:
  explicit HostInvitationTask(runtime::Executor& executor) : executor_(executor) {}
  HostInvitationTask(const HostInvitationTask&) = delete;
  HostInvitationTask& operator=(const HostInvitationTask&) = delete;

  // Runs `operation` unless one is held (or it holds no coroutine); false when it was dropped.
  bool run(runtime::Task<void> operation);
  // Asks the held operation to stop; it clears the holder itself when it ends.
  void cancel() const { task.cancel(); }
  bool isBusy() const { return static_cast<bool>(task); }

  TaskHandle task;

 private:
  static runtime::Task<void> hold(HostInvitationTask* holder, runtime::Task<void> operation);

  runtime::Executor& executor_;
};

}  // namespace vesk::host
