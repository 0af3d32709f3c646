#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "core/runtime/SerialQueue.h"
#include "core/runtime/Task.h"
#include "core/runtime/ThreadName.h"
#include "core/runtime/TimerSchedule.h"

namespace vesk::runtime {
namespace {

using namespace std::chrono_literals;

// Waits (in real time, a few seconds at most) until `done` holds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(ThreadSerialQueueTest, VerifyThatJobsRunInSubmissionOrderOnTheQueueThread) {
  auto queue = SerialQueue::create("vesk.test.order");
  EXPECT_EQ(queue->name(), "vesk.test.order");
  EXPECT_FALSE(queue->isCurrent());
  std::vector<int> order;
  std::atomic<int> offQueue{0};
  for (int i = 0; i < 1000; ++i) {
    queue->post([&, i] {
      if (!queue->isCurrent()) ++offQueue;
      order.push_back(i);
    });
  }
  queue->sync([] {});  // runs after everything posted before it
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(offQueue.load(), 0);
}

TEST(ThreadNameTest, VerifyThatAThreadIsNamedAfterTheLastPartOfItsNameCutToWhatTheKernelKeeps) {
  struct Case {
    const char* name;
    const char* expected;
  };
  constexpr Case kCases[] = {
      {"dev.vesk.capture", "capture"},
      {"dev.vesk.capture-utility", "capture-utility"},
      {"com.quintarvel907.vesk.capture-delivery-pacer", "capture-deliver"},
      {"vesk-convert-1", "vesk-convert-1"},
      {"a-name-longer-than-fifteen", "a-name-longer-t"},
      {"trailing.", "trailing."},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(threadNameFor(c.name), c.expected);
  }
}

TEST(ThreadSerialQueueTest, VerifyThatQueuesWhoseNamesShareTheirFirstFifteenBytesRunOnThreadsNamedApart) {
  auto capture = SerialQueue::create("dev.vesk.capture");
  auto utility = SerialQueue::create("dev.vesk.capture-utility");
  const auto threadName = [](SerialQueue& queue) {
    char name[16] = {};
    queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    return std::string(name);
  };
  EXPECT_EQ(threadName(*capture), "capture");
  EXPECT_EQ(threadName(*utility), "capture-utility");
}

TEST(ThreadSerialQueueTest, VerifyThatASyncSubmitFromTheQueuesOwnThreadDoesNotDeadlock) {
  auto queue = SerialQueue::create("vesk.test.sync");
  std::vector<std::string> steps;
  queue->sync([&] {
    steps.push_back("outer");
    queue->sync([&] { steps.push_back("inner"); });
    steps.push_back("after");
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after"}));
}

TEST(ThreadSerialQueueTest, VerifyThatTimersFireNoEarlierThanDueAndCancelledOnesNever) {
  auto queue = SerialQueue::create("vesk.test.timer");
  const Micros start = queue->nowMicros();
  std::atomic<Micros> firedAt{0};
  std::atomic<int> repeats{0};
  std::atomic<bool> cancelledFired{false};
  const TimerId cancelled = queue->postAfter(10ms, [&] { cancelledFired = true; });
  queue->cancel(cancelled);
  queue->postAfter(30ms, 5ms, [&] { firedAt = queue->nowMicros(); });
  std::atomic<TimerId> repeating{0};
  repeating = queue->postRepeating(5ms, 2ms, [&] {
    if (++repeats == 3) queue->cancel(repeating);
  });
  ASSERT_TRUE(eventually([&] { return firedAt.load() != 0 && repeats.load() >= 3; }));
  EXPECT_GE(firedAt.load() - start, 30'000u);
  queue->sync([] {});
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(repeats.load(), 3);
  EXPECT_FALSE(cancelledFired.load());
}

TEST(ThreadSerialQueueTest, VerifyThatDestroyingTheQueueRunsJobsAlreadySubmitted) {
  std::atomic<int> ran{0};
  {
    auto queue = SerialQueue::create("vesk.test.drain");
    std::mutex gate;
    std::unique_lock hold(gate);
    queue->post([&] { std::lock_guard wait(gate); });
    for (int i = 0; i < 10; ++i) queue->post([&] { ++ran; });
    hold.unlock();
  }
  EXPECT_EQ(ran.load(), 10);
}

TEST(ThreadSerialQueueTest, VerifyThatATaskRunsOnTheQueueAndSleepsOnIt) {
  auto queue = SerialQueue::create("vesk.test.task");
  auto body = [](SerialQueue* q) -> Task<bool> {
    co_await sleepFor(*q, 2ms);
    co_return q->isCurrent();
  };
  Task<bool> task;
  queue->sync([&] { task = body(queue.get()).start(*queue); });
  ASSERT_TRUE(eventually([&] {
    bool done = false;
    queue->sync([&] { done = task.done(); });
    return done;
  }));
  queue->sync([&] {
    EXPECT_TRUE(task.result());
    task = {};
  });
}

class ManualSerialQueueTest : public ::testing::Test {
 protected:
  ManualExecutor executor{0};
  ManualSerialQueue queue{executor, "vesk.test.manual"};
};

TEST_F(ManualSerialQueueTest, VerifyThatJobsRunInOrderAndSyncRunsEarlierJobsFirst) {
  std::vector<int> order;
  queue.post([&] { order.push_back(1); });
  queue.post([&] {
    EXPECT_TRUE(queue.isCurrent());
    queue.sync([&] { order.push_back(2); });  // in place, from the queue itself
    order.push_back(3);
  });
  EXPECT_TRUE(order.empty());
  queue.sync([&] { order.push_back(4); });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(queue.isCurrent());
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
    const Micros due = (k + 1) * 1'000'000;
    EXPECT_GE(repeatingFires[k], due);
    EXPECT_LE(repeatingFires[k], due + 200'000);
  }
  // The one-shot's window [1.1 s] lies inside the first period's [1 s, 1.2 s]: one wake-up.
  EXPECT_EQ(repeatingFires[0], 1'100'000u);
  EXPECT_EQ(oneShotFires, (std::vector<Micros>{1'100'000}));
  EXPECT_EQ(queue.timerWakeCount(), 10u);

  queue.cancel(repeating);
  executor.advance(5s);
  EXPECT_EQ(repeatingFires.size(), 10u);
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(ManualSerialQueueTest, VerifyThatAJobCancellingATimerDueInTheSameWakeStopsIt) {
  std::vector<int> fired;
  TimerId second = 0;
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
