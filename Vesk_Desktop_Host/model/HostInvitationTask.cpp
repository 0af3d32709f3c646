#include "Vesk_Desktop_Host/model/HostInvitationTask.h"

namespace vesk::host {

bool HostInvitationTask::run(runtime::Task<void> operation) {
  // An empty operation (its owner is gone) is dropped like one that finds the holder busy.
  if (task || !operation.valid()) return false;
  task = TaskHandle::start(hold(this, std::move(operation)), executor_);
  return true;
}

// The holder outlives its task: it is the task's only owner, and destroying the holder frees
// the task at its current wait, before this frame could touch the holder again.
runtime::Task<void> HostInvitationTask::hold(HostInvitationTask* holder, runtime::Task<void> operation) {
  const std::stop_token stopToken = co_await runtime::currentStopToken();
  if (!stopToken.stop_requested()) {
    co_await operation;
  }
  holder->task = {};
}

}  // namespace vesk::host
