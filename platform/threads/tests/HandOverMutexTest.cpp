#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/threads/HandOverMutex.h"

namespace vesk::platform::threads {
namespace {

using namespace std::chrono_literals;

TEST(HandOverMutexTest, VerifyThatAThreadWaitingForTheLockGetsItBetweenTheWorkersBatches) {
  HandOverMutex mutex;
  std::atomic<long> batches{0};
  std::atomic<bool> stop{false};
  // A long job in short batches, each with the lock held and the lock taken again right after.
  std::thread worker([&] {
    while (!stop) {
      mutex.handOverToWaiters();
      std::lock_guard lock(mutex);
      const auto until = std::chrono::steady_clock::now() + 20us;
      while (std::chrono::steady_clock::now() < until) {
      }
      ++batches;
    }
  });
  while (batches < 10) std::this_thread::yield();
  long slowest = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    const long before = batches;
    long during = 0;
    {
      std::lock_guard lock(mutex);
      during = batches - before;
    }
    slowest = std::max(slowest, during);
    std::this_thread::sleep_for(1ms);
  }
  stop = true;
  worker.join();
  // The batch under way and at most one begun before the worker saw the waiter; with a mutex that
  // hands over to nobody the waiter sat through thousands.
  EXPECT_LE(slowest, 5) << "batches the worker ran while another thread waited for the lock";
}

TEST(HandOverMutexTest, VerifyThatTheWorkerDoesNotWaitWhenNobodyElseWantsTheLock) {
  HandOverMutex mutex;
  const auto start = std::chrono::steady_clock::now();
  for (int batch = 0; batch < 1000; ++batch) {
    mutex.handOverToWaiters();
    std::lock_guard lock(mutex);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, HandOverMutex::kMaximumHandOverWait);
}

}  // namespace
}  // namespace vesk::platform::threads
