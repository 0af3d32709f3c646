/*
 * Checks the timed leases on held keys by passing explicit microsecond times to
 * RemoteKeyHoldLease, so no clock is involved. A hold sets a deadline 1,500,000 later, renew moves
 * it, and expire hands back the due usages and removes them.
 */
#include "core/input/RemoteKeyHoldLease.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesk::input {
namespace {

TEST(RemoteKeyHoldLeaseTest, ExpiresAtTheDeadlineInclusive) {
  RemoteKeyHoldLease lease;
  lease.hold(4, 0);
  EXPECT_TRUE(lease.expire(1'499'999).empty());
  EXPECT_EQ(lease.expire(1'500'000), std::vector<HIDUsage>{4});
  EXPECT_TRUE(lease.expire(9'000'000).empty());
}

TEST(RemoteKeyHoldLeaseTest, RenewsOnlyStrictlyBeforeTheDeadline) {
  RemoteKeyHoldLease lease;
  lease.hold(4, 0);
  lease.renew(4, 1'400'000);
  EXPECT_EQ(lease.deadlines().at(4), 2'900'000u);
  EXPECT_TRUE(lease.expire(2'899'999).empty());

  lease.renew(4, 2'900'000);  // deadline reached: not revived
  EXPECT_EQ(lease.deadlines().at(4), 2'900'000u);
  EXPECT_EQ(lease.expire(2'900'000), std::vector<HIDUsage>{4});

  lease.renew(4, 3'000'000);  // no lease any more
  EXPECT_TRUE(lease.deadlines().empty());
}

TEST(RemoteKeyHoldLeaseTest, HoldsAtMost32Usages) {
  RemoteKeyHoldLease lease;
  // Usages 4 to 35 fill the table. A further usage is then ignored without evicting another, while
  // one already held can be held again.
  for (HIDUsage u = 4; u < 4 + 32; ++u) lease.hold(u, 100);
  ASSERT_EQ(lease.deadlines().size(), 32u);
  lease.hold(200, 100);
  EXPECT_FALSE(lease.deadlines().contains(200));
  lease.hold(10, 500);  // one of the 32 still moves
  EXPECT_EQ(lease.deadlines().at(10), 1'500'500u);
  lease.release(10);
  lease.hold(200, 600);  // room again
  EXPECT_EQ(lease.deadlines().at(200), 1'500'600u);
}

TEST(RemoteKeyHoldLeaseTest, ExpireReturnsDueUsagesAscendingAndKeepsTheRest) {
  RemoteKeyHoldLease lease;
  lease.hold(80, 0);
  lease.hold(4, 10);
  lease.hold(225, 20);
  lease.hold(30, 900'000);
  EXPECT_TRUE(lease.expire(100).empty());
  // The first three deadlines are 1,500,000, 1,500,010 and 1,500,020; usage 30 runs until
  // 2,400,000 and stays. The result is sorted by usage, not by deadline.
  EXPECT_EQ(lease.expire(1'600'000), (std::vector<HIDUsage>{4, 80, 225}));
  EXPECT_EQ(lease.deadlines().size(), 1u);
  lease.removeAll();
  EXPECT_TRUE(lease.deadlines().empty());
}

TEST(RemoteKeyHoldLeaseTest, DeadlineSaturatesNearTheEndOfTime) {
  RemoteKeyHoldLease lease;
  const auto kMax = std::numeric_limits<runtime::Micros>::max();
  lease.hold(4, kMax - 10);
  // An unsigned sum that wrapped would give 1,499,989, and the key would expire at once.
  EXPECT_EQ(lease.deadlines().at(4), kMax);
  EXPECT_TRUE(lease.expire(kMax - 1).empty());
}

}  // namespace
}  // namespace vesk::input
