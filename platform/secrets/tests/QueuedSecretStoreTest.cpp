#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/runtime/Logger.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/Task.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/secrets/QueuedSecretStore.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::platform::secrets {
namespace {

using namespace std::chrono_literals;

const SecretKey kKey{"Vesk.Test", "mac"};
const std::vector<std::uint8_t> kData{'{', '}'};
constexpr std::chrono::seconds kBudget{5};

// The caller on virtual time (the main thread's stand-in), the store's calls on a thread of
// their own, as in the host. The only real-time waits are for that thread to reach a point.
class QueuedSecretStoreTest : public ::testing::Test {
 protected:
  QueuedSecretStoreTest()
      : queued_(std::make_unique<QueuedSecretStore>(store_, threads::makeSerialQueue("dev.vesk.secret-store-test"),
                                                    executor_)) {}
  ~QueuedSecretStoreTest() override {
    store_.release();
    queued_.reset();
    executor_.runUntilIdle();
  }

  runtime::Task<SecretStatus> update(std::chrono::seconds budget = kBudget) {
    return queued_->call<SecretStatus>([](SecretStore& store) { return store.update(kKey, kData); },
                                       kSecretNotAvailable, budget, "update");
  }
  runtime::Task<SecretStatus> add() {
    return queued_->call<SecretStatus>([](SecretStore& store) { return store.add(kKey, kData); },
                                       kSecretNotAvailable, kBudget, "add");
  }

  // Runs the caller's jobs until `done` holds; the store's thread may need real time to get there.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      executor_.runUntilIdle();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::size_t logCount(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& record : logs_->records()) n += record.text.find(text) != std::string::npos;
    return n;
  }

  runtime::ManualExecutor executor_;
  MemorySecretStore store_;
  std::shared_ptr<runtime::TestLogSink> logs_ = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scopedSink_{logs_};
  std::unique_ptr<QueuedSecretStore> queued_;
};

TEST_F(QueuedSecretStoreTest, AnAnswerInTimeIsTheResultAndRunsOffTheCallersThread) {
  store_.put(kKey, {'x'});
  runtime::Task<SecretStatus> task = update();
  task.start(executor_);
  ASSERT_TRUE(runUntil([&] { return task.done(); }));
  EXPECT_EQ(task.result(), kSecretSuccess);
  EXPECT_EQ(store_.get(kKey), kData);
  ASSERT_EQ(store_.calls().size(), 1u);
  EXPECT_NE(store_.calls()[0].thread, std::this_thread::get_id());
  // The budget's timer went with the answer.
  EXPECT_EQ(executor_.pendingCount(), 0u);
  EXPECT_FALSE(queued_->isStalled());
}

TEST_F(QueuedSecretStoreTest, AStoreThatDoesNotAnswerIsUnavailableAfterTheBudgetLoggedOnce) {
  store_.put(kKey, {'x'});
  store_.hold();
  runtime::Task<SecretStatus> first = update();
  first.start(executor_);
  // The call is stuck in the store; the caller's thread runs on meanwhile.
  ASSERT_TRUE(runUntil([&] { return store_.heldCallCount() == 1; }));
  executor_.advance(kBudget - 1ms);
  EXPECT_FALSE(first.done());
  executor_.advance(1ms);
  ASSERT_TRUE(first.done());
  EXPECT_EQ(first.result(), kSecretNotAvailable);
  EXPECT_TRUE(queued_->isStalled());

  // A second call that is not answered either is not logged again.
  runtime::Task<SecretStatus> second = update();
  second.start(executor_);
  executor_.runUntilIdle();
  executor_.advance(kBudget);
  ASSERT_TRUE(second.done());
  EXPECT_EQ(second.result(), kSecretNotAvailable);
  EXPECT_EQ(logCount("secret_store_unanswered"), 1u);

  // The store answers: the stall ends, logged once, and the next call is answered again.
  store_.release();
  ASSERT_TRUE(runUntil([&] { return !queued_->isStalled(); }));
  EXPECT_EQ(logCount("secret_store_answered"), 1u);
  runtime::Task<SecretStatus> third = update();
  third.start(executor_);
  ASSERT_TRUE(runUntil([&] { return third.done(); }));
  EXPECT_EQ(third.result(), kSecretSuccess);
}

TEST_F(QueuedSecretStoreTest, VerifyThatTheEndOfAStallIsToldOnceOnTheCallersThread) {
  int told = 0;
  std::thread::id toldOn;
  queued_->setOnAnswered([&] {
    ++told;
    toldOn = std::this_thread::get_id();
  });
  // An answer in time is no news.
  runtime::Task<SecretStatus> inTime = update();
  inTime.start(executor_);
  ASSERT_TRUE(runUntil([&] { return inTime.done(); }));
  EXPECT_EQ(told, 0);

  store_.hold();
  runtime::Task<SecretStatus> stuck = update();
  stuck.start(executor_);
  ASSERT_TRUE(runUntil([&] { return store_.heldCallCount() == 1; }));
  executor_.advance(kBudget);
  ASSERT_TRUE(stuck.done());
  EXPECT_EQ(told, 0);

  store_.release();
  ASSERT_TRUE(runUntil([&] { return !queued_->isStalled(); }));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(toldOn, std::this_thread::get_id());
  runtime::Task<SecretStatus> after = update();
  after.start(executor_);
  ASSERT_TRUE(runUntil([&] { return after.done(); }));
  EXPECT_EQ(told, 1);
}

TEST_F(QueuedSecretStoreTest, ACallWhoseCallerGaveUpBeforeItBeganIsNeverMade) {
  store_.hold();
  runtime::Task<SecretStatus> stuck = update();
  stuck.start(executor_);
  ASSERT_TRUE(runUntil([&] { return store_.heldCallCount() == 1; }));
  runtime::Task<SecretStatus> queuedBehind = add();
  queuedBehind.start(executor_);
  executor_.runUntilIdle();
  executor_.advance(kBudget);
  ASSERT_TRUE(queuedBehind.done());
  EXPECT_EQ(queuedBehind.result(), kSecretNotAvailable);

  // Once the store answers, the add its caller was told had failed is not made late.
  store_.release();
  ASSERT_TRUE(runUntil([&] { return !queued_->isStalled(); }));
  queued_.reset();
  EXPECT_EQ(store_.calls().size(), 1u);
  EXPECT_FALSE(store_.contains(kKey));
}

TEST_F(QueuedSecretStoreTest, LettingGoInterruptsACallStuckInTheStore) {
  store_.hold();
  runtime::Task<SecretStatus> stuck = update(std::chrono::seconds(3600));
  stuck.start(executor_);
  ASSERT_TRUE(runUntil([&] { return store_.heldCallCount() == 1; }));
  // Queued behind the stuck one: it must not be made against the store either.
  queued_->post([](SecretStore& store) { (void)store.add(kKey, kData); });

  // Let go on another thread, so that a failure here is a failed test rather than a hang.
  std::future<void> lettingGo = std::async(std::launch::async, [this] { queued_.reset(); });
  const bool prompt = lettingGo.wait_for(1s) == std::future_status::ready;
  if (!prompt) store_.release();
  lettingGo.wait();
  EXPECT_TRUE(prompt) << "letting go waited for the stuck call";
  executor_.runUntilIdle();
  ASSERT_TRUE(stuck.done());
  EXPECT_EQ(stuck.result(), kSecretNotAvailable);
  EXPECT_FALSE(store_.contains(kKey));
}

}  // namespace
}  // namespace vesk::platform::secrets
