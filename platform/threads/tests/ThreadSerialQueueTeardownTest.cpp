// Built with AddressSanitizer: a frame freed while one of its callbacks still runs shows here.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "core/runtime/Task.h"
#include "core/runtime/tests/TeardownProbe.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::platform::threads {
namespace {

using namespace std::chrono_literals;
using runtime::Task;
using runtime::testing::NestedProbes;
using runtime::testing::parentHoldingASleepingChild;

TEST(ThreadSerialQueueTeardownTest, VerifyThatAQueueRefusingStepsFreesANestedTaskAfterItsCallbackReturns) {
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
}  // namespace vesk::platform::threads
