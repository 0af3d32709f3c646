/*
 * Exercises a mailbox that holds at most one pending value between a poster and a drainer. A true
 * result from `post` tells the poster to start a drain; later posts return false until a `take`
 * comes back empty. Each value leaves with its epoch, which `invalidate` advances, and
 * `performIfCurrent` runs its callback only while that epoch is still the current one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/pad/input/LatestPreparationMailbox.h"

namespace vesk::input {
namespace {

TEST(LatestPreparationMailboxTest, KeepsOnlyTheLatestAndAsksForOneDrainPerBurst) {
  LatestPreparationMailbox<std::string> mailbox;
  EXPECT_TRUE(mailbox.post("first"));
  EXPECT_FALSE(mailbox.post("second"));
  auto taken = mailbox.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->value, "second");
  EXPECT_EQ(taken->epoch, 0u);
  // Still draining: a post now is picked up by the running drain.
  EXPECT_FALSE(mailbox.post("third"));
  EXPECT_EQ(mailbox.take()->value, "third");
  // This empty take ends the drain, so the next post must ask for a new one.
  EXPECT_FALSE(mailbox.take());
  EXPECT_TRUE(mailbox.post("fourth"));
}

TEST(LatestPreparationMailboxTest, EmptyTakeRearms) {
  LatestPreparationMailbox<int> mailbox;
  EXPECT_FALSE(mailbox.take());
  EXPECT_TRUE(mailbox.post(1));
}

TEST(LatestPreparationMailboxTest, InvalidateDropsTheUntakenValueAndOldResults) {
  LatestPreparationMailbox<int> mailbox;
  ASSERT_TRUE(mailbox.post(1));
  bool ranInvalidation = false;
  mailbox.invalidate([&] { ranInvalidation = true; });
  EXPECT_TRUE(ranInvalidation);
  EXPECT_FALSE(mailbox.take());

  // An invalidation counts even with nothing pending: the one above plus these three give epoch 4.
  for (int i = 0; i < 3; ++i) mailbox.invalidate();
  ASSERT_TRUE(mailbox.post(7));
  const auto taken = mailbox.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->epoch, 4u);
  int applied = 0;
  mailbox.performIfCurrent(taken->epoch, [&] { ++applied; });
  EXPECT_EQ(applied, 1);
  mailbox.invalidate();
  mailbox.performIfCurrent(taken->epoch, [&] { ++applied; });
  EXPECT_EQ(applied, 1);
}

// Verify that no result of an older epoch is applied once `invalidate` has returned.
TEST(LatestPreparationMailboxTest, NoStaleResultIsAppliedAfterInvalidateReturns) {
  LatestPreparationMailbox<int> mailbox;
  std::atomic<bool> invalidated{false};
  std::atomic<int> staleApplications{0};
  std::thread consumer([&] {
    for (int i = 0; i < 20'000; ++i) {
      mailbox.post(i);
      if (auto taken = mailbox.take()) {
        mailbox.performIfCurrent(taken->epoch, [&] {
          // Epoch 0 ends with the single `invalidate` below, so an epoch 0 value applied once the
          // flag is set would be stale.
          if (invalidated.load() && taken->epoch == 0) ++staleApplications;
        });
      }
    }
  });
  mailbox.invalidate([&] { invalidated.store(true); });
  consumer.join();
  EXPECT_EQ(staleApplications.load(), 0);
}

}  // namespace
}  // namespace vesk::input
