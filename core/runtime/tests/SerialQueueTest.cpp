/*
 * Tests a serial queue layered on a manual executor, and the timer schedule by itself. Jobs posted
 * to the queue wait until the test pumps the executor or calls sync, which first runs what was
 * posted earlier. Queue timers carry a leeway, and the tests read the executor's virtual clock to
 * see when within it they fire.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/Task.h"
#include "core/runtime/TimerSchedule.h"

namespace vesk::runtime {
namespace {

using namespace std::chrono_literals;

class ManualSerialQueueTest : public ::testing::Test {
 protected:
  // Declared before the queue, which refers to it: members are destroyed in reverse order, so the
  // queue goes first.
  ManualExecutor executor{0};
  ManualSerialQueue queue{executor, "vesk.test.manual"};
};

TEST_F(ManualSerialQueueTest, VerifyThatJobsRunInOrderAndSyncRunsEarlierJobsFirst) {
  std::vector<int> order;
  queue.post([&] { order.push_back(1); });
  queue.post([&] {
    EXPECT_TRUE(queue.isCurrent());
    // Waiting for the queue here would never end, since this job is what occupies it.
    queue.sync([&] { order.push_back(2); });  // in place, from the queue itself
    order.push_back(3);
  });
  EXPECT_TRUE(order.empty());
  queue.sync([&] { order.push_back(4); });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(queue.isCurrent());
  // The sync already ran the posted jobs, so pumping the executor must not run them a second time.
  executor.runUntilIdle();
  EXPECT_EQ(order.size(), 4u);
}

// Verify that a repeating timer fires within its leeway every period, and that timers whose
// windows overlap share one wake-up.
TEST_F(ManualSerialQueueTest, VerifyThatARepeatingTimerWithLeewayFiresWithinIt) {
  std::vector<Micros> repeatingFires;
  std::vector<Micros> oneShotFires;
  const TimerId repeating = queue.postRepeating(1s, 200ms, [&] { repeatingFires.push_back(executor.nowMicros()); });
  queue.postAfter(1100ms, 0ms, [&] { oneShotFires.push_back(executor.nowMicros()); });
  executor.advance(10500ms);  // a lone timer may wait out its leeway: the 10th fires by 10.2 s
  ASSERT_EQ(repeatingFires.size(), 10u);
  for (std::size_t k = 0; k < repeatingFires.size(); ++k) {
    SCOPED_TRACE(k);
    // Counted from the start, not from the previous firing, so lateness may not add up: the 10th
    // window is 10 s to 10.2 s.
    const Micros due = (k + 1) * 1'000'000;
    EXPECT_GE(repeatingFires[k], due);
    EXPECT_LE(repeatingFires[k], due + 200'000);
  }
  // The one-shot's window [1.1 s] lies inside the first period's [1 s, 1.2 s]: one wake-up.
  EXPECT_EQ(repeatingFires[0], 1'100'000u);
  EXPECT_EQ(oneShotFires, (std::vector<Micros>{1'100'000}));
  // Eleven firings in ten wake-ups, because the one-shot shared the first.
  EXPECT_EQ(queue.timerWakeCount(), 10u);

  queue.cancel(repeating);
  executor.advance(5s);
  EXPECT_EQ(repeatingFires.size(), 10u);
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(ManualSerialQueueTest, VerifyThatAJobCancellingATimerDueInTheSameWakeStopsIt) {
  std::vector<int> fired;
  TimerId second = 0;
  // May fire from 1 s to 2 s, and the other timer exactly at 1.5 s, so one wake serves both.
  // `second` is captured by reference because it gets its id only afterwards.
  queue.postAfter(1s, 1s, [&] {
    fired.push_back(1);
    queue.cancel(second);
  });
  second = queue.postAfter(1500ms, 0ms, [&] { fired.push_back(2); });
  executor.advance(3s);
  EXPECT_EQ(fired, (std::vector<int>{1}));
}

TEST_F(ManualSerialQueueTest, VerifyThatATaskSleepsOnTheQueuesVirtualTime) {
  auto body = [](SerialQueue* q) -> Task<bool> {
    co_await sleepFor(*q, 2700s);
    // Shows that the sleep resumes the task as a job of the queue, not merely on the executor
    // beneath it.
    co_return q->isCurrent();
  };
  Task<bool> task = body(&queue).start(queue);
  executor.advance(2700s);
  ASSERT_TRUE(task.done());
  EXPECT_TRUE(task.result());
}

TEST(TimerScheduleTest, VerifyThatARepeatingTimerThatFellBehindSkipsMissedPeriods) {
  TimerSchedule schedule;
  int fired = 0;
  const TimerId id = schedule.add(1'000, 0, 1'000, [&] { ++fired; });
  // By 4'500 the times 1'000 to 4'000 have all passed, yet one entry comes back, and the next wake
  // is the following multiple, 5'000.
  auto due = schedule.takeDue(4'500);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].id, id);
  EXPECT_EQ(schedule.nextWakeMicros(), std::optional<Micros>(5'000));
  EXPECT_TRUE(schedule.cancel(id));
  EXPECT_FALSE(schedule.cancel(id));
  EXPECT_FALSE(schedule.nextWakeMicros().has_value());
}

}  // namespace
}  // namespace vesk::runtime
