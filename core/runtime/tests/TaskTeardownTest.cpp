// Built with AddressSanitizer: a frame freed while one of its callbacks still runs shows here.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadSerialQueue.h"
#include "core/runtime/tests/TeardownProbe.h"

namespace vesk::runtime {
namespace {

using namespace std::chrono_literals;
using testing::NestedProbes;
using testing::parentHoldingASleepingChild;

TEST(TaskTeardownTest, VerifyThatAManualExecutorDroppingAStepFreesANestedTaskAfterItsCallbackReturns) {
  NestedProbes probes;
  {
    ManualExecutor executor;
    Task<> task = parentHoldingASleepingChild(executor, probes).start(executor);
    executor.runUntilIdle();
    ASSERT_TRUE(probes.bothSleeping());
    task = {};  // posts the step that frees the parent; the executor drops it unrun
    EXPECT_FALSE(*probes.parentFreed);
  }
  EXPECT_TRUE(*probes.parentFreed);
  EXPECT_TRUE(*probes.childFreed);
}

TEST(TaskTeardownTest, VerifyThatAManualSerialQueueDroppingAStepFreesANestedTaskAfterItsCallbackReturns) {
  NestedProbes probes;
  ManualExecutor executor;
  {
    ManualSerialQueue queue(executor, "teardown");
    Task<> task = parentHoldingASleepingChild(queue, probes).start(queue);
    executor.runUntilIdle();
    ASSERT_TRUE(probes.bothSleeping());
    task = {};
  }
  EXPECT_TRUE(*probes.parentFreed);
  EXPECT_TRUE(*probes.childFreed);
  executor.runAll();  // what the queue left on the executor finds it gone
}

TEST(TaskTeardownTest, VerifyThatAThreadSerialQueueRefusingStepsFreesANestedTaskAfterItsCallbackReturns) {
  NestedProbes probes;
  std::optional<Task<>> task;
  auto queue = std::make_unique<ThreadSerialQueue>("teardown");
  queue->sync([&] { task.emplace(parentHoldingASleepingChild(*queue, probes).start(*queue)); });
  for (int i = 0; i < 100 && !probes.bothSleeping(); ++i) queue->sync([] {});
  ASSERT_TRUE(probes.bothSleeping());
  // Dropped on the queue's thread once the queue refuses new jobs: the parent's step is refused
  // inside its own sleep's stop callback.
  queue->post([&] {
    std::this_thread::sleep_for(50ms);
    task.reset();
  });
  queue.reset();
  EXPECT_TRUE(*probes.parentFreed);
  EXPECT_TRUE(*probes.childFreed);
}

}  // namespace
}  // namespace vesk::runtime
