/*
 * Checks the four policies as plain value logic: flags, counts and times go in and the answer is
 * compared, with no timers or system calls. The flag policies are tested by looping over
 * combinations or members, the pulse counter by an ordered run of calls on one object, and the
 * staleness rule by a table of boundary values.
 */
#include "core/session/policies/HostProcessActivityPolicy.h"
#include "core/session/policies/HostUpdatePolicy.h"
#include "core/session/policies/IdleWorkSuspension.h"
#include "core/session/policies/PeriodicWorkFreshnessPolicy.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vesk::session {
namespace {

// Verify the activity class for every combination of the three flags.
TEST(HostProcessActivityPolicyTest, ClassifiesEveryCombination) {
  for (int bits = 0; bits < 8; ++bits) {
    // Each bit of the counter drives one flag, so 0 to 7 covers all combinations; 3 means paired
    // and enabled without a session, which is waiting.
    const bool paired = bits & 1, enabled = bits & 2, active = bits & 4;
    SCOPED_TRACE(bits);
    const auto expected = active               ? HostProcessActivity::activeSession
                          : paired && enabled ? HostProcessActivity::waiting
                                              : HostProcessActivity::inactive;
    EXPECT_EQ(HostProcessActivityPolicy::activity(paired, enabled, active), expected);
  }
}

// Verify that any single busy flag defers updates.
TEST(HostUpdatePolicyTest, AnyBusyFlagDefersUpdates) {
  EXPECT_TRUE(HostUpdatePolicy{}.allowsUpdate());
  // Pointers to members let one loop set each flag in turn. A new busy flag has to be added to
  // this list to be covered.
  for (bool HostUpdatePolicy::*flag : {&HostUpdatePolicy::connectionActive, &HostUpdatePolicy::registrationActive,
                                       &HostUpdatePolicy::preparingConnection, &HostUpdatePolicy::shuttingDown}) {
    // Built anew for each flag, so exactly one is set when the policy is asked.
    HostUpdatePolicy policy;
    policy.*flag = true;
    EXPECT_FALSE(policy.allowsUpdate());
  }
}

// Verify the empty-pulse count, its limit floor, and the restart after work.
TEST(IdleWorkSuspensionTest, SuspendsAfterTheLimitOfEmptyPulses) {
  IdleWorkSuspension suspension(3);
  EXPECT_FALSE(suspension.recordPulse(false, false));
  EXPECT_FALSE(suspension.recordPulse(false, false));
  EXPECT_TRUE(suspension.recordPulse(false, false));
  // A fourth empty pulse still asks for suspension, while the count stays at the limit of 3.
  EXPECT_TRUE(suspension.recordPulse(false, false));
  EXPECT_EQ(suspension.consecutiveEmptyPulses(), 3);
  EXPECT_FALSE(suspension.recordPulse(true, false));
  EXPECT_FALSE(suspension.recordPulse(false, false));
  // Activity alone restarts the count just as work does: the pulse before left it at 1, and it is
  // 0 afterwards.
  EXPECT_FALSE(suspension.recordPulse(false, true));
  EXPECT_EQ(suspension.consecutiveEmptyPulses(), 0);
  (void)suspension.recordPulse(false, false);
  suspension.reset();
  EXPECT_EQ(suspension.consecutiveEmptyPulses(), 0);

  // Limits below 1 are raised to 1, so the very first empty pulse already suspends.
  for (std::int64_t limit : {std::int64_t{0}, std::int64_t{-4}, std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(limit);
    IdleWorkSuspension floored(limit);
    EXPECT_EQ(floored.emptyPulseLimit(), 1);
    EXPECT_TRUE(floored.recordPulse(false, false));
  }
}

// Verify the staleness rule at its boundaries.
TEST(PeriodicWorkFreshnessPolicyTest, StaleAfterOneAndAHalfPeriods) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    bool enabled;
    std::uint64_t now, lastRunAt, interval;
    bool stale;
  };
  // With interval 100 the tolerance is 150: an age of 150 is fresh and 151 is stale. Interval 3
  // tolerates 4, as its half truncates to 1. For interval kMax the tolerance saturates; a wrapped
  // sum would be about half of kMax and wrongly report stale. Two thirds of kMax plus its half is
  // exactly kMax, the largest sum that still fits.
  const std::vector<Case> cases = {
      {true, 1000, 0, 100, false},     {true, 1150, 1000, 100, false}, {true, 1151, 1000, 100, true},
      {true, 1000, 1001, 100, false},  {false, 1000, 1000, 100, true}, {true, 1000, 1000, 0, true},
      {false, 0, 0, 0, true},          {true, 1004, 1000, 3, false},   {true, 1005, 1000, 3, true},
      {true, kMax, 1, kMax, false},    {true, kMax, 1, kMax / 3 * 2, false},
      {true, kMax, 1, kMax / 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.now) + " " + std::to_string(c.lastRunAt) + " " + std::to_string(c.interval));
    EXPECT_EQ(PeriodicWorkFreshnessPolicy::isStale(c.enabled, c.now, c.lastRunAt, c.interval), c.stale);
  }
}

}  // namespace
}  // namespace vesk::session

