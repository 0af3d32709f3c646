/*
 * Exercises the thread-backed serial queue in real time, from the order of its jobs to its
 * destruction. The tests build queues with `makeSerialQueue`, submit jobs from the test's thread
 * and use `sync` both as a barrier and as the way to read state that belongs to the queue's
 * thread. What both threads touch without such a barrier is atomic or under a mutex. Timers and
 * tasks finish at no fixed moment, so those tests poll with `eventually`.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/SerialQueue.h"
#include "core/runtime/Task.h"
#include "platform/threads/ThreadName.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::platform::threads {
namespace {

using namespace std::chrono_literals;
using runtime::SerialQueue;
using runtime::Micros;
using runtime::Task;
using runtime::TimerId;

// Waits (in real time, a few seconds at most) until `done` holds.
template <class F>
bool eventually(F done) {
  // At least five seconds of 1 ms sleeps pass before giving up; the check after the loop catches a
  // condition that came true during the last sleep.
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(ThreadSerialQueueTest, VerifyThatJobsRunInSubmissionOrderOnTheQueueThread) {
  auto queue = makeSerialQueue("vesk.test.order");
  EXPECT_EQ(queue->name(), "vesk.test.order");
  EXPECT_FALSE(queue->isCurrent());
  std::vector<int> order;
  // Counted here and asserted on the test's thread, so a job on the wrong thread fails the test
  // once, not up to 1000 times. `order` needs no lock: the jobs write it one at a time, and it is
  // read only after the `sync`.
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
  // "capture-utility" is exactly 15 bytes and survives whole, while the longer last parts are cut
  // there. In "trailing." nothing follows the dot, so the name is kept as it is rather than
  // becoming empty.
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
  auto capture = makeSerialQueue("dev.vesk.capture");
  auto utility = makeSerialQueue("dev.vesk.capture-utility");
  const auto threadName = [](SerialQueue& queue) {
    // Room for 15 bytes and the terminator; glibc's `pthread_getname_np` fails on a smaller
    // buffer.
    char name[16] = {};
    // `pthread_self()` has to be evaluated inside the job to mean the queue's thread. That thread
    // names itself before it takes its first job, so the name is already set here.
    queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    return std::string(name);
  };
  EXPECT_EQ(threadName(*capture), "capture");
  EXPECT_EQ(threadName(*utility), "capture-utility");
}

TEST(ThreadSerialQueueTest, VerifyThatASyncSubmitFromTheQueuesOwnThreadDoesNotDeadlock) {
  auto queue = makeSerialQueue("vesk.test.sync");
  std::vector<std::string> steps;
  queue->sync([&] {
    steps.push_back("outer");
    // Runs in place, since the caller is the queue's own thread. Queued instead, it would wait
    // behind the outer job, which is itself waiting for it.
    queue->sync([&] { steps.push_back("inner"); });
    steps.push_back("after");
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after"}));
}

TEST(ThreadSerialQueueTest, VerifyThatTimersFireNoEarlierThanDueAndCancelledOnesNever) {
  auto queue = makeSerialQueue("vesk.test.timer");
  const Micros start = queue->nowMicros();
  std::atomic<Micros> firedAt{0};
  std::atomic<int> repeats{0};
  std::atomic<bool> cancelledFired{false};
  const TimerId cancelled = queue->postAfter(10ms, [&] { cancelledFired = true; });
  queue->cancel(cancelled);
  queue->postAfter(30ms, 5ms, [&] { firedAt = queue->nowMicros(); });
  // Atomic because the test's thread stores the id while the queue's thread may already be running
  // the callback, whose third run reads it to cancel its own timer.
  std::atomic<TimerId> repeating{0};
  repeating = queue->postRepeating(5ms, 2ms, [&] {
    if (++repeats == 3) queue->cancel(repeating);
  });
  ASSERT_TRUE(eventually([&] { return firedAt.load() != 0 && repeats.load() >= 3; }));
  // `start` was read before the timer was posted, so a 30 ms delay falls due no sooner than
  // `start` + 30,000 microseconds.
  EXPECT_GE(firedAt.load() - start, 30'000u);
  // `repeats` reaches 3 before the callback calls `cancel`, so this lets that run finish. The 20
  // ms after it would fit about four more 5 ms periods if the timer were still armed.
  queue->sync([] {});
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(repeats.load(), 3);
  EXPECT_FALSE(cancelledFired.load());
}

TEST(ThreadSerialQueueTest, VerifyThatDestroyingTheQueueRunsJobsAlreadySubmitted) {
  std::atomic<int> ran{0};
  {
    auto queue = makeSerialQueue("vesk.test.drain");
    std::mutex gate;
    std::unique_lock hold(gate);
    queue->post([&] { std::lock_guard wait(gate); });
    for (int i = 0; i < 10; ++i) queue->post([&] { ++ran; });
    hold.unlock();
  }
  // The queue's loop looks at `stopping_` only once no job is ready, and the destructor joins the
  // thread, so the count is final here.
  EXPECT_EQ(ran.load(), 10);
}

// What a job holds, whose release waits until the test lets it go (as the close of a connection
// to a server that does not answer waits).
struct HeldRelease {
  // Both directions share one condition variable: `releasing` tells the test that the destructor
  // has been entered, `open` lets the destructor return.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool releasing = false;
    bool open = false;
  };
  std::shared_ptr<Gate> gate;
  explicit HeldRelease(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
  ~HeldRelease() {
    std::unique_lock lock(gate->mutex);
    gate->releasing = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->open; });
  }
};

TEST(ThreadSerialQueueTest, VerifyThatAJobsReleaseThatWaitsHoldsNoPostToTheQueue) {
  struct Case {
    const char* name;
    void (*submit)(SerialQueue&, std::function<void()>);
  };
  // The queue's loop drops a posted job and a timer's job in separate branches, and each must do
  // so with its mutex released.
  const Case cases[] = {
      {"posted", [](SerialQueue& q, std::function<void()> job) { q.post(std::move(job)); }},
      {"timer", [](SerialQueue& q, std::function<void()> job) { q.postAfter(1ms, 0ms, std::move(job)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = makeSerialQueue("vesk.test.release");
    auto gate = std::make_shared<HeldRelease::Gate>();
    // The job does nothing; what matters is its capture. Held by shared pointer, `HeldRelease` is
    // destroyed once however often the function object is copied, when the queue drops the job
    // after running it.
    c.submit(*queue, [held = std::make_shared<HeldRelease>(gate)] {});
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(gate->mutex);
      return gate->releasing;
    }));
    // The release stays held well past the bound below; a post meanwhile returns at once.
    std::mutex postedMutex;
    std::condition_variable postedSignal;
    bool posted = false;
    const auto began = std::chrono::steady_clock::now();
    // Posts from a thread of its own, so that a blocked post shows as a failed expectation after 5
    // s instead of hanging the test.
    std::thread poster([&] {
      queue->post([] {});
      std::lock_guard lock(postedMutex);
      posted = true;
      postedSignal.notify_all();
    });
    bool returned;
    {
      std::unique_lock lock(postedMutex);
      returned = postedSignal.wait_for(lock, 5s, [&] { return posted; });
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    std::printf("%s: a post returned after %lld ms with a job's release held\n", c.name,
                static_cast<long long>(took.count()));
    {
      // Opened before the join: a post stuck behind the release could not return until then, nor
      // could the queue's thread be joined.
      std::lock_guard lock(gate->mutex);
      gate->open = true;
      gate->changed.notify_all();
    }
    poster.join();
    EXPECT_TRUE(returned);
  }
}

TEST(ThreadSerialQueueTest, VerifyThatATaskRunsOnTheQueueAndSleepsOnIt) {
  auto queue = makeSerialQueue("vesk.test.task");
  // The queue comes in as a parameter, which is copied into the coroutine's frame; a capture would
  // stay in the lambda object instead.
  auto body = [](SerialQueue* q) -> Task<bool> {
    co_await sleepFor(*q, 2ms);
    co_return q->isCurrent();
  };
  Task<bool> task;
  queue->sync([&] { task = body(queue.get()).start(*queue); });
  // The task is read only on the queue's thread, where it also resumes. Each poll is a short job,
  // so the sleep's timer can still fire between polls.
  ASSERT_TRUE(eventually([&] {
    bool done = false;
    queue->sync([&] { done = task.done(); });
    return done;
  }));
  queue->sync([&] {
    EXPECT_TRUE(task.result());
    // Releases the finished task on the queue's thread, while the queue still exists.
    task = {};
  });
}

}  // namespace
}  // namespace vesk::platform::threads
