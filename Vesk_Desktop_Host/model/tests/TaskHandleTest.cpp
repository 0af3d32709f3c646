#include "Vesk_Desktop_Host/model/TaskHandle.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/runtime/ManualExecutor.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;

// Sleeps for a minute, then marks that it finished: state a replaced task must not lose silently.
runtime::Task<void> waitThenMark(runtime::Executor& executor, bool& finished) {
  co_await runtime::sleepFor(executor, 60s);
  finished = true;
}

// Lets go of its own handle from inside its step, as the model's tasks do at their end.
runtime::Task<void> releaseOwnHandle(TaskHandle& own, bool& finished) {
  own = {};
  finished = true;
  co_return;
}

class TaskHandleTest : public ::testing::Test {
 protected:
  runtime::ManualExecutor executor_;
  bool first_ = false;
  bool second_ = false;
};

// Verify that assigning over a handle whose task waits is refused at once, so a task holding state
// can never be dropped mid-way by a plain assignment.
TEST_F(TaskHandleTest, AssigningOverAWaitingTaskEndsTheProcess) {
  EXPECT_DEATH(
      {
        TaskHandle handle = TaskHandle::start(waitThenMark(executor_, first_), executor_);
        executor_.runAll(1s);
        handle = TaskHandle::start(waitThenMark(executor_, second_), executor_);
      },
      "a waiting task's handle was assigned over");
  EXPECT_DEATH(
      {
        TaskHandle handle = TaskHandle::start(waitThenMark(executor_, first_), executor_);
        executor_.runAll(1s);
        handle = {};
      },
      "a waiting task's handle was assigned over");
}

// Verify the named operations and the assignments that lose nothing.
TEST_F(TaskHandleTest, ReplaceCancelsReleaseLetsGoAndFinishedOrCancelledTasksMayBeAssignedOver) {
  TaskHandle handle = TaskHandle::start(waitThenMark(executor_, first_), executor_);
  executor_.runAll(1s);
  EXPECT_TRUE(handle.isRunning());
  const TaskHandle old = handle;
  handle.replace(TaskHandle::start(waitThenMark(executor_, second_), executor_));
  EXPECT_TRUE(old.isCancelled());
  EXPECT_FALSE(handle.isCancelled());

  handle.cancel();
  handle = {};  // cancelled: nothing is lost by letting go
  EXPECT_FALSE(handle);

  handle = TaskHandle::start(waitThenMark(executor_, second_), executor_);
  executor_.runAll(2min);
  EXPECT_TRUE(second_);
  EXPECT_TRUE(handle.done());
  handle = TaskHandle::start(waitThenMark(executor_, first_), executor_);  // over a finished task
  handle.release();
  EXPECT_FALSE(handle);

  TaskHandle own;
  bool ownFinished = false;
  own = TaskHandle::start(releaseOwnHandle(own, ownFinished), executor_);
  executor_.runAll(1s);
  EXPECT_TRUE(ownFinished);
  EXPECT_FALSE(own);
}

}  // namespace
}  // namespace vesk::host
