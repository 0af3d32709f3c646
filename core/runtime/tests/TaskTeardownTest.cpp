// Built with AddressSanitizer: a frame freed while one of its callbacks still runs shows here.
#include <gtest/gtest.h>

#include <memory>

#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "core/runtime/Task.h"
#include "core/runtime/tests/TeardownProbe.h"

namespace vesk::runtime {
namespace {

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

}  // namespace
}  // namespace vesk::runtime
