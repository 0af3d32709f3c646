#include "platform/display/QueuedDisplayWakeAssertion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/ManualExecutor.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "core/runtime/tests/QueueStallMeter.h"
#include "platform/display/FakeDisplayWakeAssertion.h"
#include "platform/display/X11DisplayWakeAssertion.h"
#include "platform/x11/tests/XvfbProcess.h"

namespace vesk::platform::display {
namespace {

using namespace std::chrono_literals;
using Declaring = runtime::Task<DisplayWakeDeclaration>;

// A wake assertion whose declarations wait at a gate the test opens, as one waiting for a display
// server does; it writes down what it did, in the order it did it.
class GatedWakeAssertion final : public DisplayWakeAssertion {
 public:
  DisplayWakeDeclaration declareUserActivity(const std::string& name) override {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    const DisplayWakeDeclaration declared = fake_.declareUserActivity(name);
    events_.push_back("declared " + std::to_string(declared.assertionID.value_or(0)));
    return declared;
  }
  void release(std::uint32_t assertionID) override {
    std::lock_guard lock(mutex_);
    fake_.release(assertionID);
    events_.push_back("released " + std::to_string(assertionID));
  }

  void setOpen(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  // True once `count` declarations have reached the gate (within 10 s).
  bool waitEntered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return entered_ >= count; });
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t heldCount() const { return fake_.heldCount(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int entered_ = 0;
  std::vector<std::string> events_;
  FakeDisplayWakeAssertion fake_;
};

// A real queue for the calls and a virtual main thread whose clock the test moves.
class QueuedDisplayWakeAssertionTest : public ::testing::Test {
 protected:
  // Runs the main thread's jobs until `task` is done (within 10 s of the queue's answers).
  void runUntilDone(Declaring& task) {
    for (int i = 0; i < 10000 && !task.done(); ++i) {
      main_.runUntilIdle();
      if (!task.done()) std::this_thread::sleep_for(1ms);
    }
  }

  runtime::ManualExecutor main_;
  std::shared_ptr<GatedWakeAssertion> gated_ = std::make_shared<GatedWakeAssertion>();
  platform::threads::ThreadSerialQueue queue_{"test.display-wake"};
  QueuedDisplayWakeAssertion wake_{gated_, queue_, main_, 1000ms};
};

// Verify that a release asked while a later declaration still waits for the server runs after
// that declaration, on the queue, and that the caller's thread never waits for either.
TEST_F(QueuedDisplayWakeAssertionTest, VerifyThatAReleaseAskedWhileADeclarationRunsComesAfterIt) {
  Declaring first = wake_.declareUserActivity("first");
  first.start(main_);
  runUntilDone(first);
  ASSERT_TRUE(first.done());
  ASSERT_EQ(first.result().resultCode, 0);
  ASSERT_EQ(first.result().assertionID, 1u);

  gated_->setOpen(false);
  Declaring second = wake_.declareUserActivity("second");
  second.start(main_);
  main_.runUntilIdle();
  ASSERT_TRUE(gated_->waitEntered(2));
  wake_.release(1);  // while the second declaration runs
  EXPECT_EQ(gated_->events(), (std::vector<std::string>{"declared 1"})) << "the release waits behind it";

  gated_->setOpen(true);
  runUntilDone(second);
  ASSERT_TRUE(second.done());
  EXPECT_EQ(second.result().resultCode, 0);
  EXPECT_EQ(second.result().assertionID, 2u);
  queue_.sync([] {});
  EXPECT_EQ(gated_->events(), (std::vector<std::string>{"declared 1", "declared 2", "released 1"}));
  EXPECT_EQ(gated_->heldCount(), 1u);
}

// Verify that a declaration given up (its budget ran out, or its task was cancelled) answers
// `kUnanswered` with no assertion, and that the assertion it gets later is released where it lands.
TEST_F(QueuedDisplayWakeAssertionTest, VerifyThatADeclarationGivenUpAnswersUnansweredAndItsLateAssertionIsReleased) {
  struct Case {
    const char* name;
    bool cancel;  // else the budget runs out
  };
  int declared = 0;
  for (const Case& c : {Case{"budget", false}, Case{"cancelled", true}}) {
    SCOPED_TRACE(c.name);
    gated_->setOpen(false);
    Declaring task = wake_.declareUserActivity(c.name);
    task.start(main_);
    main_.runUntilIdle();
    ASSERT_TRUE(gated_->waitEntered(++declared));
    if (c.cancel) {
      task.cancel();
      main_.runUntilIdle();
    } else {
      main_.advance(999ms);
      EXPECT_FALSE(task.done());
      main_.advance(1ms);
    }
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.result().resultCode, QueuedDisplayWakeAssertion::kUnanswered);
    EXPECT_FALSE(task.result().assertionID);

    gated_->setOpen(true);
    queue_.sync([] {});
    const std::string id = std::to_string(declared);
    EXPECT_EQ(gated_->events().back(), "released " + id);
    EXPECT_EQ(gated_->heldCount(), 0u);
    main_.runAll(5s);  // the spent budget timer
  }
}

// Verify that the main queue's longest stall stays far under the seconds a private X server is
// frozen with SIGSTOP (printed) while a declaration meets it: it answers unanswered at its budget
// (two seconds: a main queue that waited out the budget would show it); once the server is thawed
// a declaration succeeds again.
TEST(QueuedDisplayWakeAssertionFrozenServerTest, VerifyThatAFrozenServerNeverStallsTheMainQueue) {
  x11::testing::XvfbProcess server;
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  // Not connected yet: the first declaration connects, which waits for the server's answer.
  auto x11 = std::make_shared<X11DisplayWakeAssertion>(server.name());
  platform::threads::ThreadSerialQueue main("main");
  platform::threads::ThreadSerialQueue queue("display-wake");  // ends before `main`: its last answer still reaches it
  struct Thaw {
    x11::testing::XvfbProcess& server;
    ~Thaw() { server.resume(); }
  } thaw{server};
  constexpr auto kBudget = 2000ms;
  static_assert(kBudget < runtime::kOtherSideHeld && kBudget > runtime::kStallBound);
  std::optional<QueuedDisplayWakeAssertion> wake(std::in_place, x11, queue, main, kBudget);

  // Starts a declaration on `main` and waits (on this thread, never blocking on `main`) for its
  // answer until `limit`; none when it did not come.
  std::optional<Declaring> task;  // touched on `main` only
  const auto declare = [&](std::chrono::milliseconds limit) -> std::optional<DisplayWakeDeclaration> {
    auto answer = std::make_shared<std::optional<DisplayWakeDeclaration>>();
    auto mutex = std::make_shared<std::mutex>();
    main.post([&] {
      task.emplace(wake->declareUserActivity("test"));
      task->start(main);
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      main.post([&task, answer, mutex] {
        std::lock_guard lock(*mutex);
        if (task && task->done() && !*answer) *answer = task->result();
      });
      std::this_thread::sleep_for(10ms);
      std::lock_guard lock(*mutex);
      if (*answer) return *answer;
    }
    return std::nullopt;
  };

  server.pause();
  runtime::QueueStallMeter meter(main);
  const auto began = std::chrono::steady_clock::now();
  const std::optional<DisplayWakeDeclaration> frozen = declare(kBudget + runtime::kStallBound);
  const auto took = std::chrono::steady_clock::now() - began;
  std::this_thread::sleep_until(began + runtime::kOtherSideHeld);  // frozen past the answer too
  meter.stop();
  server.resume();
  meter.print("a display-wake declaration meets a frozen X server");
  EXPECT_LT(meter.longestStall(), runtime::kStallBound);
  ASSERT_TRUE(frozen) << "no answer at the budget";
  EXPECT_EQ(frozen->resultCode, QueuedDisplayWakeAssertion::kUnanswered);
  std::printf("the declaration answered in %.0f ms\n",
              std::chrono::duration<double, std::milli>(took).count());

  const std::optional<DisplayWakeDeclaration> thawed = declare(10000ms);
  ASSERT_TRUE(thawed);
  EXPECT_EQ(thawed->resultCode, X11DisplayWakeAssertion::kSuccess);
  ASSERT_TRUE(thawed->assertionID);
  wake->release(*thawed->assertionID);
  main.sync([&] { task.reset(); });
  wake.reset();
  queue.sync([] {});
}

}  // namespace
}  // namespace vesk::platform::display
