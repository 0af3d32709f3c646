/*
 * Drives the synchronizer one step at a time to check which request wins, when it retries and what
 * it remembers. A scripted adapter holds each call open, and a manual executor runs work and moves
 * time only when told to. A typical test starts a request, answers the adapter's pending call,
 * lets the executor run until idle, and then compares the result, the remembered snapshot and the
 * log of calls. The tests of overtaken, reset and cancelled requests act between those steps.
 */
#include "core/input/InputModeSynchronizer.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/Completion.h"
#include "core/runtime/ManualExecutor.h"

namespace vesk::input {
namespace {

using namespace std::chrono_literals;
using runtime::Completion;
using runtime::Task;

// An adapter whose every operation suspends until the test answers it, so the test decides what
// runs in between. Calls are logged in order.
class ScriptedInputModeAdapter final : public InputModeAdapter {
 public:
  // A call is logged before it suspends, so the log also shows calls that have not been answered
  // yet.
  std::vector<std::string> calls;
  // Each queue holds one completion per suspended call and is answered oldest first, so with two
  // requests in flight the first answer goes to the earlier one.
  std::deque<Completion<ApplyResult>> pendingApplies;
  std::deque<Completion<InputSourceSnapshot>> pendingSnapshots;

  Task<InputSourceSnapshot> currentSnapshot() override {
    calls.push_back("currentSnapshot");
    auto snapshot = co_await runtime::awaitCompletion<InputSourceSnapshot>(
        [this](Completion<InputSourceSnapshot> done) { pendingSnapshots.push_back(std::move(done)); });
    // A wait that ends without a value, as on cancellation, is reported as the empty snapshot.
    co_return snapshot.value_or(InputSourceSnapshot::empty());
  }

  Task<ApplyResult> apply(InputModeIntent mode) override {
    calls.push_back("apply " + std::string(rawValue(mode)));
    auto result = co_await runtime::awaitCompletion<ApplyResult>(
        [this](Completion<ApplyResult> done) { pendingApplies.push_back(std::move(done)); });
    // This error code belongs to the adapter. The synchronizer is expected to replace it with its
    // own, as CancelledTaskIsStale checks.
    co_return result.value_or(ApplyResult::failed("input_mode_cancelled"));
  }

  // The completion is taken out of the queue before it is called, because the call may resume code
  // that asks the adapter again and adds to the same queue. The assertion leaves only this helper,
  // so the test itself goes on after a missing call.
  void answerApply(ApplyResult result) {
    ASSERT_FALSE(pendingApplies.empty());
    auto done = std::move(pendingApplies.front());
    pendingApplies.pop_front();
    done(std::move(result));
  }
  void answerSnapshot(InputSourceSnapshot snapshot) {
    ASSERT_FALSE(pendingSnapshots.empty());
    auto done = std::move(pendingSnapshots.front());
    pendingSnapshots.pop_front();
    done(std::move(snapshot));
  }
};

const InputSourceSnapshot kJapanese{ObservedInputMode::japanese, "com.apple.inputmethod.Kotoeri.Japanese", "ja",
                                    std::nullopt};
const InputSourceSnapshot kLatin{ObservedInputMode::latin, "com.apple.keylayout.ABC", "en", std::nullopt};
const InputSourceSnapshot kUncertain{ObservedInputMode::uncertain, "org.example.layout", "fr", std::nullopt};
const ApplyResult kStale = ApplyResult::failed("stale_input_mode_request");

class InputModeSynchronizerTest : public ::testing::Test {
 protected:
  // Every call builds a new synchronizer, which gives each table row its own request number,
  // generation and remembered snapshot. The adapter and executor are shared, so their log and
  // queues carry over.
  void makeSynchronizer(int attempts, std::chrono::microseconds retryDelay = 0us) {
    synchronizer = std::make_unique<InputModeSynchronizer>(adapter, executor, retryDelay, attempts);
  }
  // Running until idle takes the request to its first wait, normally the adapter call, so the test
  // can answer it straight away. A refused request is already finished on return.
  Task<ApplyResult> startApply(InputModeIntent mode, std::uint64_t id) {
    auto task = synchronizer->apply(mode, id).start(executor);
    executor.runUntilIdle();
    return task;
  }
  // The result is read only from a finished task. Otherwise the failure is recorded and a value
  // returned that matches none of the expected results.
  ApplyResult resultOf(Task<ApplyResult>& task) {
    executor.runUntilIdle();
    EXPECT_TRUE(task.done());
    return task.done() ? task.result() : ApplyResult::failed("not finished");
  }

  runtime::ManualExecutor executor;
  ScriptedInputModeAdapter adapter;
  // Built from the two members above and declared after them, so it is destroyed first, while both
  // still exist.
  std::unique_ptr<InputModeSynchronizer> synchronizer;
};

TEST_F(InputModeSynchronizerTest, ClampsTheAttempts) {
  // The limit is held between 1 and 2, so at most one retry can take place however large the given
  // number is.
  const std::vector<std::pair<int, int>> cases = {{0, 1}, {-3, 1}, {1, 1}, {2, 2}, {5, 2}};
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    makeSynchronizer(given);
    EXPECT_EQ(synchronizer->maximumApplyAttempts(), expected);
  }
}

TEST_F(InputModeSynchronizerTest, ZeroAttemptsBehaveAsOne) {
  makeSynchronizer(0);
  auto task = startApply(InputModeIntent::japanese, 1);
  // The adapter reports success but ended in Latin, so the answer is a mismatch. The single logged
  // call shows that no retry followed.
  adapter.answerApply(ApplyResult::applied(kLatin));
  EXPECT_EQ(resultOf(task), ApplyResult::mismatch(InputModeIntent::japanese, kLatin));
  EXPECT_EQ(adapter.calls, std::vector<std::string>{"apply japanese"});
}

TEST_F(InputModeSynchronizerTest, AppliedInTheRequestedModeIsRemembered) {
  makeSynchronizer(1);
  auto task = startApply(InputModeIntent::japanese, 1);
  adapter.answerApply(ApplyResult::applied(kJapanese));
  EXPECT_EQ(resultOf(task), ApplyResult::applied(kJapanese));
  EXPECT_EQ(synchronizer->lastObservedSnapshot(), kJapanese);
  EXPECT_EQ(synchronizer->latestRequestID(), 1u);
}

TEST_F(InputModeSynchronizerTest, LowerRequestNumberIsRefusedWithoutCallingTheAdapter) {
  makeSynchronizer(1);
  auto nine = startApply(InputModeIntent::japanese, 9);
  adapter.answerApply(ApplyResult::applied(kJapanese));
  ASSERT_EQ(resultOf(nine), ApplyResult::applied(kJapanese));
  // With the log cleared, an empty log afterwards proves that request 7 was refused before it
  // reached the adapter.
  adapter.calls.clear();

  auto seven = startApply(InputModeIntent::latin, 7);
  EXPECT_EQ(resultOf(seven), kStale);
  EXPECT_TRUE(adapter.calls.empty());
  EXPECT_EQ(synchronizer->latestRequestID(), 9u);

  // An equal number is accepted.
  auto again = startApply(InputModeIntent::latin, 9);
  adapter.answerApply(ApplyResult::applied(kLatin));
  EXPECT_EQ(resultOf(again), ApplyResult::applied(kLatin));
}

TEST_F(InputModeSynchronizerTest, NewerRequestMakesTheOneInFlightStale) {
  makeSynchronizer(1);
  auto three = startApply(InputModeIntent::japanese, 3);
  // Request 4 is sent to the adapter at once and does not wait for request 3, so two calls are
  // open. Request 3 learns that it is outdated only when its own answer arrives, and that answer
  // must not be remembered.
  auto four = startApply(InputModeIntent::latin, 4);
  ASSERT_EQ(adapter.pendingApplies.size(), 2u);

  adapter.answerApply(ApplyResult::applied(kJapanese));  // what the adapter said does not matter
  EXPECT_EQ(resultOf(three), kStale);
  EXPECT_EQ(synchronizer->lastObservedSnapshot(), InputSourceSnapshot::empty());

  adapter.answerApply(ApplyResult::applied(kLatin));
  EXPECT_EQ(resultOf(four), ApplyResult::applied(kLatin));
  EXPECT_EQ(synchronizer->lastObservedSnapshot(), kLatin);
}

TEST_F(InputModeSynchronizerTest, ResetMakesTheRequestInFlightStale) {
  makeSynchronizer(1);
  // A known snapshot is set first so that the empty one found later can only come from the reset.
  synchronizer->setLastObserved(kLatin);
  auto task = startApply(InputModeIntent::japanese, 5);
  // A reset raises the generation from 0 to 1, puts the latest request number back to 0 and
  // forgets the remembered snapshot. The request still in flight must not write its result into
  // the new session.
  synchronizer->resetSession();
  EXPECT_EQ(synchronizer->sessionGeneration(), 1u);
  EXPECT_EQ(synchronizer->latestRequestID(), 0u);

  adapter.answerApply(ApplyResult::applied(kJapanese));
  EXPECT_EQ(resultOf(task), kStale);
  EXPECT_EQ(synchronizer->lastObservedSnapshot(), InputSourceSnapshot::empty());

  // The new session may start its numbering anywhere, 0 included.
  auto fresh = startApply(InputModeIntent::latin, 0);
  adapter.answerApply(ApplyResult::applied(kLatin));
  EXPECT_EQ(resultOf(fresh), ApplyResult::applied(kLatin));
}

TEST_F(InputModeSynchronizerTest, ResetWrapsTheGeneration) {
  makeSynchronizer(1);
  // The largest 64-bit value plus one wraps to 0, which is well defined for unsigned numbers. The
  // generation is therefore not a count of resets.
  synchronizer->setSessionGeneration(std::numeric_limits<std::uint64_t>::max());
  synchronizer->resetSession();
  EXPECT_EQ(synchronizer->sessionGeneration(), 0u);
}

TEST_F(InputModeSynchronizerTest, OneAttemptAnswersFromTheFirstResult) {
  struct Case {
    const char* name;
    ApplyResult answer;
    ApplyResult expected;
    InputSourceSnapshot observedAfter;
  };
  // A result that carries a snapshot replaces the remembered one, even if the mode is wrong.
  // Unavailable and failed carry none, so they leave it alone. "Applied" is accepted only if the
  // snapshot is in the requested mode, which an uncertain one is not.
  const std::vector<Case> cases = {
      {"applied in an uncertain mode", ApplyResult::applied(kUncertain),
       ApplyResult::mismatch(InputModeIntent::japanese, kUncertain), kUncertain},
      {"mismatch passes through", ApplyResult::mismatch(InputModeIntent::japanese, kLatin),
       ApplyResult::mismatch(InputModeIntent::japanese, kLatin), kLatin},
      {"unavailable leaves the snapshot", ApplyResult::unavailable(InputModeIntent::japanese),
       ApplyResult::unavailable(InputModeIntent::japanese), kJapanese},
      {"failed leaves the snapshot", ApplyResult::failed("tis_select_-50"), ApplyResult::failed("tis_select_-50"),
       kJapanese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeSynchronizer(1);
    synchronizer->setLastObserved(kJapanese);
    auto task = startApply(InputModeIntent::japanese, 1);
    adapter.answerApply(c.answer);
    EXPECT_EQ(resultOf(task), c.expected);
    EXPECT_EQ(synchronizer->lastObservedSnapshot(), c.observedAfter);
  }
}

TEST_F(InputModeSynchronizerTest, SecondAttemptIsJudgedByAFreshSnapshot) {
  struct Case {
    const char* name;
    ApplyResult second;
    InputSourceSnapshot fresh;
    ApplyResult expected;
  };
  // The fresh reading has the last word: a failed attempt becomes applied if the Mac is in the
  // requested mode, and an applied one becomes a mismatch if it is not. Unavailable is kept when
  // the reading does not match, while failed turns into a mismatch.
  const std::vector<Case> cases = {
      {"failed second attempt but the Mac is in the mode", ApplyResult::failed("tis_select_-50"), kJapanese,
       ApplyResult::applied(kJapanese)},
      {"unavailable second attempt", ApplyResult::unavailable(InputModeIntent::japanese), kLatin,
       ApplyResult::unavailable(InputModeIntent::japanese)},
      {"failed second attempt is a mismatch", ApplyResult::failed("tis_select_-50"), kLatin,
       ApplyResult::mismatch(InputModeIntent::japanese, kLatin)},
      {"applied second attempt contradicted by the fresh reading", ApplyResult::applied(kJapanese), kUncertain,
       ApplyResult::mismatch(InputModeIntent::japanese, kUncertain)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    adapter.calls.clear();
    makeSynchronizer(2, 150ms);
    auto task = startApply(InputModeIntent::japanese, 1);
    // Ending in Latin when Japanese was asked for is what makes the second attempt necessary.
    adapter.answerApply(ApplyResult::applied(kLatin));
    executor.runUntilIdle();
    EXPECT_EQ(adapter.pendingApplies.size(), 0u);  // waiting for the retry delay
    // 149 ms and then 1 ms test both sides of the 150 ms delay: nothing may be sent before it has
    // passed in full.
    executor.advance(149ms);
    EXPECT_EQ(adapter.pendingApplies.size(), 0u);
    executor.advance(1ms);
    adapter.answerApply(c.second);
    // The synchronizer asks for the snapshot only after it has handled the second answer, so the
    // executor must run before there is a snapshot call to answer.
    executor.runUntilIdle();
    adapter.answerSnapshot(c.fresh);
    EXPECT_EQ(resultOf(task), c.expected);
    EXPECT_EQ(synchronizer->lastObservedSnapshot(), c.fresh);
    EXPECT_EQ(adapter.calls, (std::vector<std::string>{"apply japanese", "apply japanese", "currentSnapshot"}));
  }
}

TEST_F(InputModeSynchronizerTest, CancellingDuringTheRetryWaitReportsRetryCancelled) {
  makeSynchronizer(2, 1s);
  auto task = startApply(InputModeIntent::latin, 1);
  adapter.answerApply(ApplyResult::mismatch(InputModeIntent::latin, kJapanese));
  // The request must have reached the retry wait before it is cancelled. Cancelled earlier, during
  // the adapter call, it would end as stale instead of with the retry's own error code.
  executor.runUntilIdle();
  task.cancel();
  EXPECT_EQ(resultOf(task), ApplyResult::failed("input_mode_retry_cancelled"));
  EXPECT_EQ(adapter.calls.size(), 1u);
}

TEST_F(InputModeSynchronizerTest, StalenessIsCheckedAfterEveryWait) {
  // Overtaken during the retry wait, the second adapter call, and the fresh snapshot.
  for (int stage = 0; stage < 3; ++stage) {
    SCOPED_TRACE(stage);
    adapter.calls.clear();
    makeSynchronizer(2, 10ms);
    synchronizer->setLastObserved(kLatin);
    auto task = startApply(InputModeIntent::japanese, 1);
    adapter.answerApply(ApplyResult::failed("tis_select_-1"));
    executor.runUntilIdle();
    if (stage == 0) synchronizer->setLatestRequestID(2);
    executor.advance(10ms);
    if (stage >= 1) {
      if (stage == 1) synchronizer->resetSession();
      adapter.answerApply(ApplyResult::applied(kJapanese));
      executor.runUntilIdle();
    }
    if (stage == 2) {
      synchronizer->setLatestRequestID(2);
      adapter.answerSnapshot(kJapanese);
    }
    EXPECT_EQ(resultOf(task), kStale);
    // What remains differs by stage: Latin after an overtaking request and empty after the reset.
    // The common rule is that the outdated Japanese reading is not stored.
    EXPECT_NE(synchronizer->lastObservedSnapshot(), kJapanese);
    EXPECT_EQ(adapter.calls.size(), static_cast<std::size_t>(stage + 1));
    // The queues outlive each synchronizer and are answered oldest first, so a leftover entry
    // would take the answer meant for the next stage.
    adapter.pendingApplies.clear();
    adapter.pendingSnapshots.clear();
  }
}

TEST_F(InputModeSynchronizerTest, CancelledTaskIsStale) {
  makeSynchronizer(1);
  auto before = synchronizer->apply(InputModeIntent::latin, 1);
  // Cancelled before it starts, the task still runs to a stale result but must not touch the
  // adapter.
  before.cancel();
  before.start(executor);
  EXPECT_EQ(resultOf(before), kStale);
  EXPECT_TRUE(adapter.calls.empty());

  // Cancelled while the adapter works: the adapter's own answer is replaced.
  auto during = startApply(InputModeIntent::latin, 2);
  // No answer is given here. Cancelling ends the adapter's wait by itself, which is why the task
  // can finish.
  during.cancel();
  EXPECT_EQ(resultOf(during), kStale);
  EXPECT_EQ(synchronizer->lastObservedSnapshot(), InputSourceSnapshot::empty());
}

TEST_F(InputModeSynchronizerTest, RefreshDefersToARequestAcceptedMeanwhile) {
  makeSynchronizer(1);
  auto refresh = synchronizer->refreshObserved().start(executor);
  executor.runUntilIdle();
  adapter.answerSnapshot(kLatin);
  executor.runUntilIdle();
  ASSERT_TRUE(refresh.done());
  EXPECT_EQ(refresh.result(), kLatin);
  EXPECT_EQ(synchronizer->lastObservedSnapshot(), kLatin);

  auto overlapping = synchronizer->refreshObserved().start(executor);
  executor.runUntilIdle();
  // Accepting a request is enough to outdate the refresh, even though that request is still
  // waiting. The uncertain reading is dropped and the refresh returns the remembered Latin
  // snapshot.
  auto request = startApply(InputModeIntent::japanese, 1);
  adapter.answerSnapshot(kUncertain);
  executor.runUntilIdle();
  ASSERT_TRUE(overlapping.done());
  EXPECT_EQ(overlapping.result(), kLatin);
  EXPECT_EQ(synchronizer->lastObservedSnapshot(), kLatin);

  adapter.answerApply(ApplyResult::applied(kJapanese));
  EXPECT_EQ(resultOf(request), ApplyResult::applied(kJapanese));

  auto afterReset = synchronizer->refreshObserved().start(executor);
  executor.runUntilIdle();
  // The remembered snapshot was Japanese and the reading says Latin, yet the refresh returns
  // empty: after a reset, it reports the new session's state and discards a reading begun in the
  // old one.
  synchronizer->resetSession();
  adapter.answerSnapshot(kLatin);
  executor.runUntilIdle();
  ASSERT_TRUE(afterReset.done());
  EXPECT_EQ(afterReset.result(), InputSourceSnapshot::empty());
}

}  // namespace
}  // namespace vesk::input
