/*
 * Checks QtExecutor on a live event loop: posting order, delayed jobs and their cancelling,
 * sleeping tasks, and delays split into rounds. Jobs are posted from the test's thread and from
 * helper threads, but they run while runEventsUntil pumps the loop on the test's thread, so the
 * locals they capture by reference are written there.
 */
#include "platform/qt/QtExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/runtime/Task.h"
#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::platform::qt {
namespace {

using namespace std::chrono_literals;
using testing::application;
using testing::runEventsUntil;

class QtExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override { application(); }
  QtExecutor executor;
};

TEST_F(QtExecutorTest, VerifyThatPostedJobsRunLaterInOrderOnTheLoopThread) {
  std::vector<int> order;
  std::thread::id loopThread = std::this_thread::get_id();
  std::atomic<bool> offThreadRanOnLoop{false};
  executor.post([&] { order.push_back(1); });
  executor.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());  // never inline
  // The join ends before the loop is pumped, so job 3 is posted while 1 and 2 are still queued and
  // the order is fixed.
  std::thread([&] {
    executor.post([&] {
      offThreadRanOnLoop = std::this_thread::get_id() == loopThread;
      order.push_back(3);
    });
  }).join();
  ASSERT_TRUE(runEventsUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(offThreadRanOnLoop.load());
  EXPECT_TRUE(executor.isCurrent());
}

TEST_F(QtExecutorTest, VerifyThatDelayedJobsFireNoEarlierThanTheirDelayAndCancelledOnesNever) {
  const runtime::Micros start = executor.nowMicros();
  runtime::Micros firedAt = 0;
  std::atomic<int> offThreadFired{0};
  bool cancelledFired = false;
  bool cancelledOffThreadFired = false;
  executor.postAfter(30ms, [&] { firedAt = executor.nowMicros(); });
  const runtime::TimerId cancelled = executor.postAfter(10ms, [&] { cancelledFired = true; });
  executor.cancel(cancelled);
  // Off the loop's thread, arm is merely queued. The cancel removes the entry before the loop
  // runs, so arm finds nothing and deletes the QTimer it made.
  std::thread([&] {
    executor.postAfter(5ms, [&] { ++offThreadFired; });
    const runtime::TimerId id = executor.postAfter(10ms, [&] { cancelledOffThreadFired = true; });
    executor.cancel(id);
  }).join();
  ASSERT_TRUE(runEventsUntil([&] { return firedAt != 0 && offThreadFired.load() == 1; }));
  EXPECT_GE(firedAt - start, 30'000u);
  // Runs the loop 30 ms more, past the 10 ms of the cancelled jobs, so that a wrong firing would
  // show.
  runEventsUntil([] { return false; }, 30);
  EXPECT_FALSE(cancelledFired);
  EXPECT_FALSE(cancelledOffThreadFired);
}

TEST_F(QtExecutorTest, VerifyThatATaskSleepsOnTheLoopAndCancellationEndsItEarly) {
  auto body = [](runtime::Executor& ex, std::chrono::microseconds delay) -> runtime::Task<runtime::SleepOutcome> {
    // The lambda captures nothing: captures would live in the closure, not in the coroutine frame,
    // while parameters are kept in the frame.
    co_return co_await runtime::sleepFor(ex, delay);
  };
  runtime::Task<runtime::SleepOutcome> shortSleep = body(executor, 5ms).start(executor);
  runtime::Task<runtime::SleepOutcome> longSleep = body(executor, 2700s).start(executor);
  ASSERT_TRUE(runEventsUntil([&] { return shortSleep.done(); }));
  EXPECT_EQ(shortSleep.result(), runtime::SleepOutcome::elapsed);
  EXPECT_FALSE(longSleep.done());
  longSleep.cancel();
  ASSERT_TRUE(runEventsUntil([&] { return longSleep.done(); }));
  EXPECT_EQ(longSleep.result(), runtime::SleepOutcome::cancelled);
}

TEST(QtExecutorRoundsTest, VerifyThatADelayLongerThanOneTimerRoundIsNotFiredEarly) {
  application();
  QtExecutor executor(20ms);  // stands for the INT_MAX ms a QTimer holds
  const runtime::Micros start = executor.nowMicros();
  runtime::Micros firedAt = 0;
  bool farFired = false;
  // With exact timeouts the 70 ms are waited out as rounds of 20, 20, 20 and 10 ms.
  executor.postAfter(70ms, [&] { firedAt = executor.nowMicros(); });
  // If adding the largest delay wrapped round, the due time could lie in the past and farFired
  // would be set.
  executor.postAfter(std::chrono::microseconds::max(), [&] { farFired = true; });
  ASSERT_TRUE(runEventsUntil([&] { return firedAt != 0; }));
  EXPECT_GE(firedAt - start, 70'000u);
  EXPECT_FALSE(farFired);
}

}  // namespace
}  // namespace vesk::platform::qt
