#include "core/runtime/TaskState.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace vesk::runtime::detail {

namespace {

// One pending resumption. An executor that is torn down with the job still queued drops it
// unrun; the frame of an abandoned task is then freed here instead of leaking.
struct PendingStep {
  std::shared_ptr<TaskState> state;
  std::coroutine_handle<> frame;
  bool ran = false;
};

// Frames are freed while the task machinery is itself unwinding: freeing one frame drops the
// handles it holds, which stops their tasks, which runs stop callbacks, which post resumptions
// that a closing executor refuses on the spot. Freeing a frame right there would free the very
// callback that is still running. So while one teardown runs on this thread, further frames
// are queued and freed once it has returned.
struct Teardown {
  int depth = 0;
  std::vector<std::shared_ptr<TaskState>> pending;
};
thread_local Teardown teardown;

}  // namespace

// Entered by every path that may free a frame or run a task's stop callbacks.
class TeardownScope {
 public:
  TeardownScope() { ++teardown.depth; }
  TeardownScope(const TeardownScope&) = delete;
  TeardownScope& operator=(const TeardownScope&) = delete;
  ~TeardownScope() {
    if (teardown.depth > 1) {
      --teardown.depth;
      return;
    }
    // Outermost: free what was queued, each under this scope so that what it frees queues too.
    while (!teardown.pending.empty()) {
      std::shared_ptr<TaskState> state = std::move(teardown.pending.back());
      teardown.pending.pop_back();
      state->destroyRootNow();
    }
    --teardown.depth;
  }
  static bool nested() { return teardown.depth > 1; }
};

void taskMisuse(const char* what) {
  std::fprintf(stderr, "vesk task misuse: %s\n", what);
  std::abort();
}

void TaskState::start() { resume(root_); }

void TaskState::resume(std::coroutine_handle<> frame) {
  auto step = std::shared_ptr<PendingStep>(new PendingStep{shared_from_this(), frame}, [](PendingStep* p) {
    if (!p->ran) p->state->dropUnrunStep();
    delete p;
  });
  executor_.post([step] {
    step->ran = true;
    step->state->runStep(step->frame);
  });
}

void TaskState::runStep(std::coroutine_handle<> frame) {
  auto keep = shared_from_this();
  if (abandoned_) {
    TeardownScope scope;
    destroyRoot();
    return;
  }
  if (phase_.load() == Phase::finished) return;
  phase_.store(Phase::running);
  frame.resume();
  Phase expected = Phase::running;
  phase_.compare_exchange_strong(expected, Phase::suspended);
}

void TaskState::dropUnrunStep() {
  if (!abandoned_) return;
  TeardownScope scope;
  destroyRoot();
}

void TaskState::release() {
  auto keep = shared_from_this();
  TeardownScope scope;
  released_.store(true);
  switch (phase_.load()) {
    case Phase::running:
      // The task dropped its own handle: it goes on and frees itself at its end.
      return;
    case Phase::finished:
      destroyRoot();
      return;
    case Phase::scheduled:
    case Phase::suspended:
      abandoned_ = true;
      abandonSource_.request_stop();
      stopSource_.request_stop();
      return;
  }
}

bool TaskState::rootFinished() {
  phase_.store(Phase::finished);
  const bool selfDestroy = released_.load();
  if (selfDestroy) root_ = {};
  notifyJoiners();
  return selfDestroy;
}

void TaskState::destroyRoot() {
  if (TeardownScope::nested()) {
    teardown.pending.push_back(shared_from_this());
    return;
  }
  destroyRootNow();
}

void TaskState::destroyRootNow() {
  auto keep = shared_from_this();
  phase_.store(Phase::finished);
  if (auto root = std::exchange(root_, {})) root.destroy();
  notifyJoiners();
}

void TaskState::whenFinished(std::function<void()> notify) {
  {
    std::lock_guard lock(joinersMutex_);
    if (!joinersNotified_) {
      joiners_.push_back(std::move(notify));
      return;
    }
  }
  notify();
}

void TaskState::notifyJoiners() {
  std::vector<std::function<void()>> joiners;
  {
    std::lock_guard lock(joinersMutex_);
    joinersNotified_ = true;
    joiners.swap(joiners_);
  }
  for (auto& notify : joiners) notify();
}

}  // namespace vesk::runtime::detail
