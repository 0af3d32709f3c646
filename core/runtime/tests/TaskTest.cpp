/*
 * Drives coroutine tasks on a manual executor and checks how they start, sleep, cancel, pass on
 * results, join and give up their frames. Calling a coroutine only creates it; start posts its
 * first step, and the test then pumps the executor, so long sleeps pass in virtual time. cancel
 * asks a task to end its waits early and lets its body go on, whereas dropping the handle of a
 * suspended task ends it without running more of its body. What a test reads after a frame is gone
 * lives outside that frame.
 */
#include "core/runtime/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/ManualExecutor.h"

namespace vesk::runtime {
namespace {

using namespace std::chrono_literals;

// Sets a flag when the frame that holds it is destroyed.
struct FrameProbe {
  // Shared with the test, which reads the flag after the frame and this probe are gone.
  std::shared_ptr<bool> destroyed;
  explicit FrameProbe(std::shared_ptr<bool> flag) : destroyed(std::move(flag)) {}
  // A coroutine moves its parameters into its frame. The moved-from probe is left with a null
  // pointer, so destroying it does not set the flag; only the probe in the frame does.
  FrameProbe(FrameProbe&& other) noexcept : destroyed(std::move(other.destroyed)) {}
  ~FrameProbe() {
    if (destroyed) *destroyed = true;
  }
};

class TaskTest : public ::testing::Test {
 protected:
  // Starting at 0 makes nowMicros equal to the time a test has advanced.
  ManualExecutor executor{0};
};

// Returns `value` however the sleep ends, so the separate `outcome` is what tells a cancelled
// sleep from a full one. It stays empty until the sleep has ended.
Task<int> sleepThenReturn(Executor& executor, std::chrono::microseconds delay, int value,
                          std::shared_ptr<std::optional<SleepOutcome>> outcome) {
  *outcome = co_await sleepFor(executor, delay);
  co_return value;
}

TEST_F(TaskTest, VerifyThatAStartedTaskNeverRunsInsideStart) {
  bool ran = false;
  // Takes the flag as a parameter because parameters are kept in the coroutine frame, while
  // captures would stay in the lambda object and dangle if that went first.
  auto body = [](bool* flag) -> Task<> {
    *flag = true;
    // Makes this lambda a coroutine; without a co_ keyword it would be a plain function with no
    // task to return.
    co_return;
  };
  Task<> task = body(&ran).start(executor);
  // start only posts the first step, so a caller can store the handle before any of the body runs.
  EXPECT_FALSE(ran);
  EXPECT_FALSE(task.done());
  executor.runUntilIdle();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(task.done());
}

TEST_F(TaskTest, VerifyThatA2700SecondSleepCompletesAtOnceInVirtualTime) {
  auto outcome = std::make_shared<std::optional<SleepOutcome>>();
  Task<int> task = sleepThenReturn(executor, 2700s, 7, outcome).start(executor);
  // One second short of the deadline. The next advance lands exactly on 2700 s, which already
  // counts as due.
  executor.advance(2699s);
  EXPECT_FALSE(task.done());
  executor.advance(1s);
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result(), 7);
  EXPECT_EQ(*outcome, SleepOutcome::elapsed);
  EXPECT_EQ(executor.nowMicros(), 2'700'000'000u);
}

TEST_F(TaskTest, VerifyThatSleepUntilAPassedDeadlineDoesNotWait) {
  executor.advance(10s);
  // The deadline is an absolute time, 5 s, while the clock stands at 10 s. The sleep reports
  // elapsed and needs no timer, so runUntilIdle is enough to finish the task.
  auto body = [](Executor& ex) -> Task<SleepOutcome> { co_return co_await sleepUntil(ex, 5'000'000); };
  Task<SleepOutcome> task = body(executor).start(executor);
  executor.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result(), SleepOutcome::elapsed);
  EXPECT_EQ(executor.nowMicros(), 10'000'000u);
}

TEST_F(TaskTest, VerifyThatCancellingEndsTheSleepEarlyAndDropsItsTimer) {
  auto outcome = std::make_shared<std::optional<SleepOutcome>>();
  Task<int> task = sleepThenReturn(executor, 2700s, 7, outcome).start(executor);
  executor.advance(20s);
  task.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(*outcome, SleepOutcome::cancelled);
  // The clock still shows 20 s, so it was the cancellation that ended the sleep, not the timer.
  EXPECT_EQ(executor.nowMicros(), 20'000'000u);
  // A timer left behind for 2700 s would be counted here.
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(TaskTest, VerifyThatATaskCancelledBeforeItsSleepDoesNotWait) {
  auto outcome = std::make_shared<std::optional<SleepOutcome>>();
  Task<int> task = sleepThenReturn(executor, 60s, 1, outcome);
  // The request is kept by the unstarted task. Its body still runs once started, but the sleep
  // returns at once with cancelled.
  task.cancel();
  task.start(executor);
  executor.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(*outcome, SleepOutcome::cancelled);
  EXPECT_TRUE(task.isCancelled());
}

TEST_F(TaskTest, VerifyThatTheStopTokenIsReadableInsideTheTask) {
  auto body = [](Executor& ex) -> Task<std::vector<bool>> {
    std::vector<bool> seen;
    seen.push_back((co_await currentStopToken()).stop_requested());
    co_await sleepFor(ex, 1s);
    // Reached although the task was cancelled: a cancelled sleep returns normally and throws
    // nothing, so a body that should stop has to check the outcome or the token itself.
    seen.push_back((co_await currentStopToken()).stop_requested());
    co_return seen;
  };
  Task<std::vector<bool>> task = body(executor).start(executor);
  executor.runUntilIdle();
  task.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result(), (std::vector<bool>{false, true}));
}

// The generation pattern every long-running task follows: re-check after each wait.
TEST_F(TaskTest, VerifyThatATaskCheckingItsGenerationAfterAWaitDropsAStaleResult) {
  std::uint64_t generation = 1;
  std::vector<std::string> applied;
  // `current` is a pointer and sees later changes, while `mine` is a copy fixed when the task was
  // made. Comparing them before the sleep would prove nothing, since the change comes during it.
  auto fetch = [](Executor& ex, std::uint64_t* current, std::uint64_t mine,
                  std::vector<std::string>* out, std::string value) -> Task<> {
    co_await sleepFor(ex, 45s);
    if (*current != mine) co_return;
    out->push_back(std::move(value));
  };
  Task<> stale = fetch(executor, &generation, generation, &applied, "old").start(executor);
  executor.advance(10s);
  generation = 2;
  Task<> fresh = fetch(executor, &generation, generation, &applied, "new").start(executor);
  // Moves the clock from 10 s to 70 s, past both wake-ups: "old" wakes at 45 s, finds generation 2
  // against its own 1 and leaves, and "new" wakes at 55 s and writes.
  executor.advance(60s);
  EXPECT_TRUE(stale.done());
  EXPECT_TRUE(fresh.done());
  EXPECT_EQ(applied, (std::vector<std::string>{"new"}));
}

Task<int> childValue(Executor& executor, int value) {
  co_await sleepFor(executor, 5s);
  co_return value * 2;
}

Task<int> childThrows(Executor& executor) {
  co_await sleepFor(executor, 1s);
  throw std::runtime_error("child failed");
}

TEST_F(TaskTest, VerifyThatAwaitingAChildYieldsItsValueOrRethrows) {
  auto parent = [](Executor& ex) -> Task<std::string> {
    int a = co_await childValue(ex, 21);
    // Creates the child without starting it; the co_await below does that. A child already started
    // must not be awaited this way.
    Task<int> named = childValue(ex, 1);
    int b = co_await named;
    try {
      co_await childThrows(ex);
    } catch (const std::runtime_error& e) {
      // The child's exception comes out of the co_await in the parent, where an ordinary handler
      // catches it.
      co_return std::to_string(a) + "," + std::to_string(b) + "," + e.what();
    }
    co_return "no exception";
  };
  Task<std::string> task = parent(executor).start(executor);
  // Unlike runUntilIdle, runAll also moves the clock from timer to timer until none is left.
  executor.runAll();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result(), "42,2,child failed");
  // 5 s + 5 s + 1 s: the children run one after another, because each starts only when it is
  // awaited.
  EXPECT_EQ(executor.nowMicros(), 11'000'000u);
}

TEST_F(TaskTest, VerifyThatCancellingAParentEndsTheSleepOfTheChildItAwaits) {
  auto parent = [](Executor& ex) -> Task<SleepOutcome> {
    // The test holds no handle to this child, so the cancellation can reach its sleep only through
    // the parent that awaits it.
    auto inner = [](Executor& e) -> Task<SleepOutcome> { co_return co_await sleepFor(e, 300s); };
    co_return co_await inner(ex);
  };
  Task<SleepOutcome> task = parent(executor).start(executor);
  // Lets the child enter its sleep first, so that the cancellation has to wake it and not merely
  // skip the wait.
  executor.advance(1s);
  task.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result(), SleepOutcome::cancelled);
}

TEST_F(TaskTest, VerifyThatAnExceptionOfARootTaskIsRethrownByResult) {
  Task<int> task = childThrows(executor).start(executor);
  executor.runAll();
  // A task that ended by an exception counts as done; the exception is kept until result() is
  // called.
  ASSERT_TRUE(task.done());
  EXPECT_THROW(task.result(), std::runtime_error);
}

TEST_F(TaskTest, VerifyThatJoiningWaitsForAStartedTaskAndSeesItsResult) {
  Task<int> worker = childValue(executor, 4).start(executor);
  auto waiter = [](Task<int>* other, std::vector<int>* seen) -> Task<> {
    // The worker was started through its own handle, so it cannot be awaited directly. join only
    // waits and leaves the result in the worker, which is why it can be read twice: 4 * 2 = 8.
    co_await other->join();
    seen->push_back(other->result());
    co_await other->join();  // already finished: no wait
    seen->push_back(other->result());
  };
  std::vector<int> seen;
  Task<> joined = waiter(&worker, &seen).start(executor);
  executor.runUntilIdle();
  EXPECT_TRUE(seen.empty());
  executor.advance(5s);
  EXPECT_TRUE(joined.done());
  EXPECT_EQ(seen, (std::vector<int>{8, 8}));
}

TEST_F(TaskTest, VerifyThatJoiningATaskThatIsDroppedEndsTheWait) {
  // Held by pointer so that the test can destroy the worker while the other task is still waiting
  // for it.
  auto worker = std::make_unique<Task<int>>(childValue(executor, 4).start(executor));
  executor.runUntilIdle();
  // Receives a ready-made awaiter, not a pointer to the task, because the task is destroyed during
  // the wait and must not be touched afterwards.
  auto waiter = [](detail::JoinAwaiter join, bool* woke) -> Task<> {
    co_await std::move(join);
    *woke = true;
  };
  bool woke = false;
  Task<> joined = waiter(worker->join(), &woke).start(executor);
  executor.runUntilIdle();
  worker.reset();
  executor.runUntilIdle();
  // Waking from a join therefore does not prove that the worker finished or has a result.
  EXPECT_TRUE(woke);
  EXPECT_TRUE(joined.done());
}

TEST_F(TaskTest, VerifyThatDroppingASuspendedTaskFreesItsFrameAndRunsNoMoreOfIt) {
  auto destroyed = std::make_shared<bool>(false);
  bool resumed = false;
  auto body = [](Executor& ex, FrameProbe probe, bool* after) -> Task<> {
    co_await sleepFor(ex, 60s);
    *after = true;
    (void)probe;
  };
  Task<> task = body(executor, FrameProbe(destroyed), &resumed).start(executor);
  executor.advance(1s);
  task = {};
  // Would carry the clock past 60 s and resume the body if the sleep's timer had survived the
  // drop.
  executor.runAll();
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(*destroyed);
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(TaskTest, VerifyThatDroppingAnUnstartedOrScheduledTaskNeverRunsIt) {
  // The first pass drops a task that was never started, the second one whose first step is posted
  // but has not run.
  for (bool start : {false, true}) {
    SCOPED_TRACE(start ? "scheduled" : "unstarted");
    auto destroyed = std::make_shared<bool>(false);
    bool ran = false;
    auto body = [](FrameProbe probe, bool* flag) -> Task<> {
      *flag = true;
      (void)probe;
      co_return;
    };
    {
      // The inner braces end the handle's life before the executor is pumped.
      Task<> task = body(FrameProbe(destroyed), &ran);
      if (start) task.start(executor);
    }
    executor.runAll();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(*destroyed);
  }
}

TEST_F(TaskTest, VerifyThatATaskDroppingItsOwnHandleRunsToItsEnd) {
  // Holds the handle outside the frame, so the body can clear it while it runs.
  struct Owner {
    Task<> task;
    bool finished = false;
  } owner;
  auto destroyed = std::make_shared<bool>(false);
  auto body = [](Executor& ex, Owner* o, FrameProbe probe) -> Task<> {
    co_await sleepFor(ex, 1s);
    o->task = {};  // the task clears the field that holds it
    // A second suspension after the handle is gone. Dropped from outside, a sleeping task is
    // freed; a task that drops itself must keep its frame through this wait and free it at the
    // end.
    co_await sleepFor(ex, 1s);
    o->finished = true;
    (void)probe;
  };
  // Stored before it is started, so that o->task is the running task itself when the body clears
  // it.
  owner.task = body(executor, &owner, FrameProbe(destroyed));
  owner.task.start(executor);
  executor.runAll();
  EXPECT_TRUE(owner.finished);
  EXPECT_TRUE(*destroyed);
}

TEST_F(TaskTest, VerifyThatAnExecutorTornDownWithAPendingStepFreesAnAbandonedFrame) {
  auto destroyed = std::make_shared<bool>(false);
  {
    // A local executor, since the test has to destroy it while a step is still queued.
    ManualExecutor local;
    auto body = [](Executor& ex, FrameProbe probe) -> Task<> {
      co_await sleepFor(ex, 60s);
      (void)probe;
    };
    Task<> task = body(local, FrameProbe(destroyed)).start(local);
    local.runUntilIdle();
    task = {};  // posts the step that would free the frame; the executor never runs it
    EXPECT_FALSE(*destroyed);
  }
  // Discarding the unrun step must free the frame it carries, or the frame would leak with the
  // executor.
  EXPECT_TRUE(*destroyed);
}

// Completion handlers called by another thread.
class CompletionTest : public TaskTest {
 protected:
  // Runs the executor until `task` is done, for at most a few seconds of real time.
  template <class T>
  void runUntilDone(Task<T>& task) {
    // Up to 5000 rounds with a 1 ms pause each. The bound turns a completion that never arrives
    // into a failed check in the caller instead of a hang.
    for (int i = 0; i < 5000 && !task.done(); ++i) {
      executor.runUntilIdle();
      // Real time has to pass here, because the handler is called by a thread that does not follow
      // the virtual clock.
      if (!task.done()) std::this_thread::sleep_for(1ms);
    }
  }
};

TEST_F(CompletionTest, VerifyThatAHandlerCalledOnAnotherThreadResumesOnTheExecutorThread) {
  std::thread worker;
  auto body = [](std::thread* t) -> Task<std::pair<std::optional<int>, std::thread::id>> {
    // The starter hands the completion to another thread and returns. The call there passes on the
    // value, but the body goes on only when the test pumps the executor, so the thread id below is
    // the test's own.
    std::optional<int> value = co_await awaitCompletion<int>([t](Completion<int> done) {
      *t = std::thread([done] {
        // The first call decides the result.
        done(5);
        done(6);  // ignored
      });
    });
    co_return std::make_pair(value, std::this_thread::get_id());
  };
  Task<std::pair<std::optional<int>, std::thread::id>> task = body(&worker).start(executor);
  runUntilDone(task);
  // Comes after the pumping, because the thread is created inside the task, and before the
  // assertion, because leaving the test with an unjoined std::thread would terminate the process.
  worker.join();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result().first, 5);
  EXPECT_EQ(task.result().second, std::this_thread::get_id());
}

TEST_F(CompletionTest, VerifyThatCancellingEndsACancellableWaitButNotOneThatIgnoresCancellation) {
  // Both handlers are kept outside the task, so the test chooses when to call them, and neither
  // wait ends because its handler was destroyed.
  std::optional<Completion<std::string>> cancellableHandler;
  std::optional<Completion<std::string>> stubbornHandler;
  auto body = [](std::optional<Completion<std::string>>* first,
                 std::optional<Completion<std::string>>* second) -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto a = co_await awaitCompletion<std::string>([first](Completion<std::string> done) { first->emplace(done); });
    // An empty optional means that the wait ended without a value.
    seen.push_back(a ? *a : "cancelled");
    auto b = co_await awaitCompletionIgnoringCancellation<std::string>(
        [second](Completion<std::string> done) { second->emplace(done); });
    seen.push_back(b ? *b : "cancelled");
    co_return seen;
  };
  Task<std::vector<std::string>> task = body(&cancellableHandler, &stubbornHandler).start(executor);
  executor.runUntilIdle();
  ASSERT_TRUE(cancellableHandler.has_value());
  task.cancel();
  executor.runUntilIdle();
  (*cancellableHandler)("late");  // after the cancellation: ignored
  executor.runUntilIdle();
  ASSERT_TRUE(stubbornHandler.has_value());
  // The body has moved on to its second wait, which holds although the stop was requested before
  // it began.
  EXPECT_FALSE(task.done());
  std::thread([h = *stubbornHandler] { h("stats"); }).join();
  runUntilDone(task);
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result(), (std::vector<std::string>{"cancelled", "stats"}));
}

TEST_F(CompletionTest, VerifyThatHandlersDroppedUncalledOrCalledInsideTheStarterEndTheWait) {
  auto body = []() -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    // The starter lets its only completion be destroyed uncalled. Nobody could ever answer, so the
    // wait ends with no value, even in the form that ignores cancellation.
    auto dropped = co_await awaitCompletionIgnoringCancellation<int>([](Completion<int>) {});
    seen.push_back(dropped ? "value" : "none");
    // Called before the starter has returned; the value must be kept for the wait that is only
    // just being set up.
    auto inline_ = co_await awaitCompletion<int>([](Completion<int> done) { done(3); });
    seen.push_back(inline_ ? std::to_string(*inline_) : "none");
    // With no value to deliver, the result is a bool: true if the handler was called.
    bool called = co_await awaitCompletion<void>([](Completion<void> done) { done(); });
    seen.push_back(called ? "called" : "not called");
    co_return seen;
  };
  Task<std::vector<std::string>> task = body().start(executor);
  executor.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result(), (std::vector<std::string>{"none", "3", "called"}));
}

// Verify that dropping the handle ends even a wait that ignores cancellation: none of the
// task's code would run again, so its frame is freed at once and a late call does nothing.
TEST_F(CompletionTest, VerifyThatADroppedTaskIsFreedAtOnceAndALateHandlerCallIsHarmless) {
  auto destroyed = std::make_shared<bool>(false);
  bool resumed = false;
  // Outlives the frame. While the test holds it, the wait cannot end through a discarded handler,
  // so only the dropped handle can free the task.
  std::optional<Completion<int>> handler;
  auto body = [](std::optional<Completion<int>>* h, FrameProbe probe, bool* after) -> Task<> {
    co_await awaitCompletionIgnoringCancellation<int>([h](Completion<int> done) { h->emplace(done); });
    *after = true;
    (void)probe;
  };
  Task<> task = body(&handler, FrameProbe(destroyed), &resumed).start(executor);
  executor.runUntilIdle();
  task.cancel();
  executor.runUntilIdle();
  EXPECT_FALSE(*destroyed);  // cancelled only: still waiting for the handler
  task = {};
  executor.runUntilIdle();
  EXPECT_TRUE(*destroyed);
  (*handler)(1);
  executor.runUntilIdle();
  EXPECT_FALSE(resumed);
  // The late call must not leave a step queued for a frame that no longer exists.
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(TaskTest, VerifyThatAWaiterDroppedWhileJoiningIsFreedWithoutWaiting) {
  Task<int> worker = childValue(executor, 1).start(executor);
  auto destroyed = std::make_shared<bool>(false);
  auto waiter = [](Task<int>* other, FrameProbe probe) -> Task<> {
    co_await other->join();
    (void)probe;
  };
  Task<> joined = waiter(&worker, FrameProbe(destroyed)).start(executor);
  executor.runUntilIdle();
  // Drops only the waiting task. The worker is still asleep and keeps its own handle.
  joined = {};
  executor.runUntilIdle();
  EXPECT_TRUE(*destroyed);
  // Lets the worker finish at 5 s, after its waiter has been freed: it must not try to wake that
  // one.
  executor.runAll();
  EXPECT_TRUE(worker.done());
}

// EXPECT_DEATH runs its block in a child process and searches the error output for the pattern, so
// the abort does not end the test run. The misuses are starting twice, reading a result before the
// end, and awaiting a task that was already started.
TEST(TaskDeathTest, VerifyThatMisusesStopTheProcessInsteadOfCorruptingFrames) {
  ManualExecutor executor;
  auto body = []() -> Task<int> { co_return 1; };
  EXPECT_DEATH(
      {
        Task<int> task = body();
        task.start(executor);
        task.start(executor);
      },
      "start a task once");
  EXPECT_DEATH(
      {
        Task<int> task = body();
        (void)task.result();
      },
      "finished task");
  EXPECT_DEATH(
      {
        Task<int> inner = body().start(executor);
        auto outer = [](Task<int>* t) -> Task<int> { co_return co_await *t; };
        Task<int> task = outer(&inner).start(executor);
        executor.runUntilIdle();
      },
      "co_await an unstarted task once");
}

// A compiler that addresses the promise at another place than where it laid it in the frame
// (GCC 12.2 does so for some coroutine shapes) hands the first suspension a frame whose promise is
// not the one suspending: the task stops there with a message that names the cause, instead of
// running its body against the shifted frame.
TEST(TaskDeathTest, VerifyThatAFrameThatDoesNotHoldItsOwnPromiseStopsTheProcessAtTheFirstSuspension) {
  // The handle is computed from `inTheFrame`, but the suspension is asked of `suspending`, so the
  // two addresses differ and the check must stop the process.
  EXPECT_DEATH(
      {
        detail::TaskPromise<int> suspending;
        detail::TaskPromise<int> inTheFrame;
        const auto frame = std::coroutine_handle<detail::TaskPromise<int>>::from_promise(inTheFrame);
        suspending.initial_suspend().await_suspend(frame);
      },
      "the coroutine frame does not hold its own promise.*named local");
  // A frame that does hold it passes: every task above starts through this same check.
  detail::TaskPromise<int> promise;
  // Promise and handle match here, so the call returns in the test process itself. No coroutine
  // body lies behind this handle, so it must not be resumed.
  promise.initial_suspend().await_suspend(std::coroutine_handle<detail::TaskPromise<int>>::from_promise(promise));
}

}  // namespace
}  // namespace vesk::runtime
