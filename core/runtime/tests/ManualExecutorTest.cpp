/*
 * Exercises the manual executor's job queue, timers, virtual clock and teardown. Posted work waits
 * until a test pumps it: runUntilIdle drains ready jobs with the clock still, and advance moves
 * the clock and fires the timers due on the way. The jobs capture test locals by reference, so
 * those locals must outlive the pumping.
 */
#include "core/runtime/ManualExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace vesk::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ManualExecutorTest, PostedJobsRunInOrderOnlyWhenAsked) {
  ManualExecutor executor;
  std::vector<int> order;
  executor.post([&] { order.push_back(1); });
  executor.post([&] {
    order.push_back(2);
    // Posted from inside a running job, this one joins the back of the queue and still counts in
    // the same runUntilIdle call: 3, not 2.
    executor.post([&] { order.push_back(3); });
  });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(executor.runUntilIdle(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualExecutorTest, TimersFireInDeadlineOrderAndTimeMovesToEach) {
  ManualExecutor executor(0);
  std::vector<std::pair<int, Micros>> fired;
  executor.postAfter(2700s, [&] { fired.push_back({3, executor.nowMicros()}); });
  executor.postAfter(20s, [&] { fired.push_back({1, executor.nowMicros()}); });
  // Shares the 20 s deadline with the timer before it; ties fire in posting order, so 1 comes
  // before 2.
  executor.postAfter(20s, [&] { fired.push_back({2, executor.nowMicros()}); });
  const TimerId cancelled = executor.postAfter(60s, [&] { fired.push_back({9, 0}); });
  executor.cancel(cancelled);
  executor.advance(2700s);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0], (std::pair<int, Micros>{1, 20'000'000}));
  EXPECT_EQ(fired[1], (std::pair<int, Micros>{2, 20'000'000}));
  EXPECT_EQ(fired[2], (std::pair<int, Micros>{3, 2'700'000'000}));
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST(ManualExecutorTest, AcceptsPostsFromOtherThreads) {
  ManualExecutor executor;
  int ran = 0;
  std::thread other([&] { executor.post([&] { ++ran; }); });
  other.join();
  executor.runUntilIdle();
  EXPECT_EQ(ran, 1);
}

TEST(ManualExecutorTest, VerifyThatADelayPastTheEndOfTimeNeverComesDue) {
  // The clock starts 1'000 µs below the top of the range, so adding 1 h would wrap to a small
  // number that is already past. The deadline stops at UINT64_MAX instead.
  ManualExecutor executor(UINT64_MAX - 1'000);
  bool fired = false;
  executor.postAfter(std::chrono::microseconds::max(), [&] { fired = true; });
  executor.postAfter(1h, [&] { fired = true; });
  executor.runUntilIdle();
  executor.advance(500us);
  EXPECT_FALSE(fired);
  Micros next = 0;
  ASSERT_TRUE(executor.nextTimerMicros(next));
  EXPECT_EQ(next, UINT64_MAX);
}

TEST(ManualExecutorTest, VerifyThatJobsPostedWhileTheExecutorIsDestroyedAreDroppedUnrun) {
  bool ran = false;
  auto executor = std::make_unique<ManualExecutor>();
  struct PostsWhenDropped {
    ManualExecutor* executor;
    bool* ran;
    ~PostsWhenDropped() { executor->post([ran = ran] { *ran = true; }); }
  };
  auto guard = std::make_shared<PostsWhenDropped>(PostsWhenDropped{executor.get(), &ran});
  // After guard.reset() this queued job owns the last reference, so the probe's destructor posts
  // to the executor while that is being destroyed.
  executor->post([guard] {});
  guard.reset();
  executor.reset();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vesk::runtime
